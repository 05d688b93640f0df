// @vitest-environment jsdom
// The dialog frame: what closes it, what it draws, where the dialog's classes and listeners go, and
// every dialog of the strip wired to it (Escape is the root's, tested in new/NewApp.test.ts).
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { h, type Component } from 'vue';
import AutoClickSettingsModal from './AutoClickSettingsModal.vue';
import FeedbackDialog from './FeedbackDialog.vue';
import ModalFrame from './ModalFrame.vue';
import PermissionModal from './PermissionModal.vue';
import ReplaySettingsModal from './ReplaySettingsModal.vue';
import SelectRecordingModal from './SelectRecordingModal.vue';
import TargetAccuracyModal from './TargetAccuracyModal.vue';
import TopbarFnHintModal from '../hotkeys/TopbarFnHintModal.vue';
import TopbarHotkeyModal from '../hotkeys/TopbarHotkeyModal.vue';
import TopbarHotkeyWarningModal from '../hotkeys/TopbarHotkeyWarningModal.vue';
import SettingsDialog from '../settings/SettingsDialog.vue';
import { focusReturnMs } from '../hotkeys/windowListeners';
import { FakeHost } from '../testing/fakeHost';
import { mountInPage, type MountedPage } from '../testing/mountPage';

const frame = (props: Record<string, unknown> = {}, slots: Record<string, () => unknown> = {}) =>
  mount(ModalFrame, { props: { open: true, ...props }, slots: { default: () => h('div', { class: 'new-modal-body' }, 'body'), ...slots }, attachTo: document.body });
let framed: ReturnType<typeof frame> | undefined;
afterEach(() => {
  framed?.unmount();
  framed = undefined;
});

describe('the dialog frame', () => {
  it('reports a click on the backdrop and on the close button, not one inside the box', async () => {
    framed = frame({ title: 'Title', closeButton: true });
    await framed.get('.new-modal-body').trigger('click');
    await framed.get('.new-modal-title').trigger('click');
    await framed.get('.new-modal').trigger('click');
    expect(framed.emitted('close')).toBeUndefined();
    await framed.get('.new-modal-backdrop').trigger('click');
    await framed.get('.new-modal-close').trigger('click');
    expect(framed.emitted('close')).toHaveLength(2);
  });

  it('keeps the backdrop clicks of a dialog that must be answered', async () => {
    framed = frame({ backdropCloses: false });
    await framed.get('.new-modal-backdrop').trigger('click');
    expect(framed.emitted('close')).toBeUndefined();
  });

  it('draws nothing while closed and all of it once opened', async () => {
    framed = frame({ open: false, title: 'Title' });
    expect(framed.find('.new-modal-backdrop').exists()).toBe(false);
    await framed.setProps({ open: true });
    expect(framed.get('.new-modal-backdrop > .new-modal > .new-modal-header > h2.new-modal-title').text()).toBe('Title');
    expect(framed.get('.new-modal > .new-modal-body').text()).toBe('body');
  });

  it.each([
    ['no title and no close button: no header', {}, {}, null],
    ['a title alone', { title: 'Title' }, {}, 'h2.new-modal-title'],
    ['a close button alone', { closeButton: true }, {}, 'h2.new-modal-title + button.new-modal-close'],
    ['a title and what follows it', { title: 'Title' }, { 'header-end': () => h('button', { class: 'reset' }) }, 'h2.new-modal-title + button.reset'],
    ['a whole header of its own, then the close button', { closeButton: true }, { header: () => h('div', { class: 'own' }) }, 'div.own + button.new-modal-close'],
    ['a title of its own content', {}, { title: () => h('svg', { class: 'icon' }) }, 'h2.new-modal-title > svg.icon'],
  ])('draws %s', (_what, props, slots, selector) => {
    framed = frame(props, slots);
    expect(framed.find('.new-modal-header').exists()).toBe(selector !== null);
    if (selector !== null) expect(framed.find(`.new-modal-header > ${selector}`).exists()).toBe(true);
  });

  it.each([
    [20, {}],
    [18, { closeIconSize: 18 }],
  ])('draws the close icon %d pixels wide', (size, props) => {
    framed = frame({ closeButton: true, ...props });
    const icon = framed.get('.new-modal-close svg');
    expect([icon.attributes('width'), icon.attributes('height')]).toEqual([String(size), String(size)]);
  });

  // A blur the focus follows within focusReturnMs is a global hotkey's grab, not a loss of focus.
  it.each([
    ['never', 'blur', 0],
    ['at-once', 'blur', 1],
    ['at-once', 'blur then focus', 1],
    ['unless-it-returns', 'blur', 1],
    ['unless-it-returns', 'blur then focus', 0],
  ] as const)('closes on focus loss %s after a %s: %d times', (mode, what, closes) => {
    vi.useFakeTimers();
    try {
      framed = frame({ closeOnFocusLoss: mode });
      window.dispatchEvent(new Event('blur'));
      if (what === 'blur then focus') {
        vi.advanceTimersByTime(focusReturnMs - 1);
        window.dispatchEvent(new Event('focus'));
      }
      vi.advanceTimersByTime(focusReturnMs);
      expect(framed.emitted('close')?.length ?? 0).toBe(closes);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each(['at-once', 'unless-it-returns'] as const)('stops listening for focus loss (%s) once closed or gone', async (mode) => {
    vi.useFakeTimers();
    try {
      const closed = vi.fn();
      framed = frame({ open: false, closeOnFocusLoss: mode, onClose: closed });
      window.dispatchEvent(new Event('blur'));
      vi.advanceTimersByTime(focusReturnMs);
      expect(closed).not.toHaveBeenCalled();
      // A blur while open closes at once, or waits: closing cancels the wait.
      await framed.setProps({ open: true });
      window.dispatchEvent(new Event('blur'));
      await framed.setProps({ open: false });
      vi.advanceTimersByTime(focusReturnMs);
      window.dispatchEvent(new Event('blur'));
      vi.advanceTimersByTime(focusReturnMs);
      const closes = mode === 'at-once' ? 1 : 0;
      expect(closed).toHaveBeenCalledTimes(closes);
      // Going away while open, and while a wait runs, leaves nothing behind.
      await framed.setProps({ open: true });
      if (mode === 'unless-it-returns') window.dispatchEvent(new Event('blur'));
      framed.unmount();
      framed = undefined;
      window.dispatchEvent(new Event('blur'));
      vi.advanceTimersByTime(focusReturnMs);
      expect(closed).toHaveBeenCalledTimes(closes);
    } finally {
      vi.useRealTimers();
    }
  });

  it('gives the box, not the backdrop, the classes, attributes and listeners the dialog sets', async () => {
    const left = vi.fn();
    framed = mount(ModalFrame, {
      props: { open: true, headerClass: 'own-header', title: 'T' },
      attrs: { class: 'own-modal', role: 'dialog', 'aria-modal': 'true', onMouseleave: left },
      attachTo: document.body,
    });
    const box = framed.get('.new-modal');
    expect(box.classes()).toEqual(['new-modal', 'own-modal']);
    expect([box.attributes('role'), box.attributes('aria-modal')]).toEqual(['dialog', 'true']);
    expect(framed.get('.new-modal-backdrop').attributes('role')).toBeUndefined();
    expect(framed.get('.new-modal-header').classes()).toEqual(['new-modal-header', 'own-header']);
    await framed.get('.new-modal-backdrop').trigger('mouseleave');
    expect(left).not.toHaveBeenCalled();
    await box.trigger('mouseleave');
    expect(left).toHaveBeenCalledTimes(1);
  });
});

// Every dialog of the strip in its frame: its own box class, and the event it reports for a click
// on the backdrop (none for the permission dialogs, which must be answered).
const hotkeys = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' };
const settings = {
  language: 'en-US', themeMode: 'light', closeButtonBehavior: 'minimizeToTray', showCloseButtonBehavior: true,
  hotkeys, hotkeyApplyError: '', hotkeyApplyErrorSeq: 0,
};
const dialogs: Array<[string, Component, Record<string, unknown>, string, string | null]> = [
  ['Auto Click', AutoClickSettingsModal, {}, 'new-auto-click-modal', 'close'],
  ['accuracy', TargetAccuracyModal, { percent: 70 }, 'new-accuracy-modal', 'close'],
  ['recording list', SelectRecordingModal, {}, 'new-recording-modal', 'close'],
  ['replay settings', ReplaySettingsModal, { mode: 'loop', count: 1 }, 'new-replay-settings-modal', 'close'],
  ['feedback', FeedbackDialog, {}, 'new-feedback-modal', 'close'],
  ['settings', SettingsDialog, settings, 'new-settings-modal', 'close'],
  ['hotkey editor', TopbarHotkeyModal, { hotkeys }, 'new-topbar-hotkey-modal', 'close'],
  ['hotkey warning', TopbarHotkeyWarningModal, { hotkey: 'F8' }, 'new-topbar-hotkey-warning-modal', 'dismiss'],
  ['Fn hint', TopbarFnHintModal, { hotkey: 'F8' }, 'new-topbar-fn-hint-modal', 'dismiss'],
  ['screen recording permission', PermissionModal, { kind: 'screen-recording' }, 'new-permission-modal', null],
  ['accessibility permission', PermissionModal, { kind: 'accessibility' }, 'new-permission-modal', null],
  ['input monitoring permission', PermissionModal, { kind: 'input-monitoring' }, 'new-permission-modal', null],
];

describe('the dialogs in the frame', () => {
  let page: MountedPage | undefined;
  afterEach(() => {
    page?.wrapper.unmount();
    page = undefined;
  });

  it.each(dialogs)('the %s dialog reports its backdrop click once', async (_name, component, props, boxClass, event) => {
    const host = new FakeHost();
    host.answers.set('get_platform', () => 'linux');
    page = mountInPage(component, { open: true, ...props }, host);
    await flushPromises();
    const dialog = page.wrapper.findComponent(component);
    const backdrop = page.wrapper.get('.new-modal-backdrop');
    expect(backdrop.get(':scope > .new-modal').classes()).toContain(boxClass);
    const before = Object.fromEntries(Object.entries(dialog.emitted()).map(([name, calls]) => [name, calls.length]));
    await backdrop.trigger('click');
    await flushPromises();
    const reported = Object.entries(dialog.emitted())
      .filter(([name, calls]) => ['close', 'dismiss', 'go-settings'].includes(name) && calls.length > (before[name] ?? 0))
      .map(([name]) => name);
    expect(reported).toEqual(event === null ? [] : [event]);
  });
});
