// @vitest-environment jsdom
import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { key, relay } from '../testing/hotkeyInput';
import { translation } from '../testing/translation';
import TopbarHotkeyModal from './TopbarHotkeyModal.vue';
import { focusReturnMs } from './windowListeners';

const defaults = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' };
let wrapper: VueWrapper | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.useRealTimers();
});

function open(props: Record<string, unknown> = {}) {
  wrapper = mount(TopbarHotkeyModal, {
    props: { open: true, hotkeys: defaults, ...props },
    global: { plugins: [translation()] },
    attachTo: document.body,
  });
  return wrapper;
}
const preview = (w: VueWrapper) => w.find('.new-topbar-hotkey-preview');
const caps = (w: VueWrapper) => w.findAll('.new-topbar-hotkey-keycap, .new-topbar-hotkey-mouse-token').map((e) => e.text() || e.find('.new-hotkey-inline-mouse').classes().join(' '));
const hint = (w: VueWrapper) => w.find('.new-topbar-hotkey-hint');
const captureStates = (w: VueWrapper) => (w.emitted('capture-state-change') ?? []).map((args) => args[0]);

describe('the hotkey editor', () => {
  it('shows the stored hotkey idle, and captures after a click on the preview', async () => {
    const w = open({ hotkeys: { ...defaults, startStop: 'CTRL+F7' } });
    expect(w.find('.new-modal-title').text()).toBe('Start / Stop Hotkey');
    expect(caps(w)).toEqual(['Ctrl', 'F7']);
    expect(hint(w).text()).toBe('Click to change');
    await preview(w).trigger('click');
    expect(preview(w).classes()).toContain('is-capturing');
    expect(w.find('.new-topbar-hotkey-placeholder').text()).toBe('Press a key or mouse button...');
    expect(hint(w).text()).toBe('Enter to confirm · Esc to cancel\nLeft mouse requires hold');
    expect(captureStates(w)).toEqual([false, true]);
  });

  it('takes keys and relayed reports, ignores repeats and lone modifiers, refuses other keys', async () => {
    const w = open();
    await preview(w).trigger('click');
    key('KeyK', { ctrlKey: true, shiftKey: true });
    await w.vm.$nextTick();
    expect(caps(w)).toEqual(['Ctrl', 'Shift', 'K']);
    expect(key('KeyJ', { repeat: true }).defaultPrevented).toBe(true);
    key('ControlLeft', { key: 'Control', ctrlKey: true });
    await w.vm.$nextTick();
    expect(caps(w)).toEqual(['Ctrl', 'Shift', 'K']);
    expect(hint(w).classes()).not.toContain('is-error');
    key('Delete');
    await w.vm.$nextTick();
    expect(hint(w).text()).toBe('Invalid hotkey. Please try again.');
    expect(hint(w).classes()).toContain('is-error');
    expect(caps(w)).toEqual(['Ctrl', 'Shift', 'K']);
    relay(' ctrl+mouse_right ');
    await w.vm.$nextTick();
    expect(caps(w)).toEqual(['Ctrl', 'new-hotkey-inline-mouse is-right']);
    expect(hint(w).classes()).not.toContain('is-error');
  });

  it('confirms with Enter: emits the hotkey for its field and closes, capture mode off', async () => {
    const w = open({ field: 'recordNew' });
    await preview(w).trigger('click');
    key('Tab');
    key('Enter');
    await w.vm.$nextTick();
    expect(w.emitted('update:hotkeys')).toEqual([[{ recordNew: 'TAB' }]]);
    expect(w.emitted('close')).toHaveLength(1);
    expect(captureStates(w)).toEqual([false, true, false]);
  });

  it.each([
    ['Enter with nothing caught', [], 'Invalid hotkey. Please try again.'],
    ['the panic hotkey relayed by the back end', ['CTRL+F8'], 'Hotkey conflict: shortcuts cannot be duplicated.'],
    ['the Record hotkey pressed', ['F9'], 'Hotkey conflict: shortcuts cannot be duplicated.'],
  ])('refuses %s and keeps capturing', async (_name, relayed, message) => {
    const w = open();
    await preview(w).trigger('click');
    for (const hotkey of relayed) relay(hotkey);
    key('Enter');
    await w.vm.$nextTick();
    expect(hint(w).text()).toBe(message);
    expect(w.emitted('update:hotkeys')).toBeUndefined();
    expect(preview(w).classes()).toContain('is-capturing');
  });

  it('confirming the value the field already has emits it again', async () => {
    const w = open();
    await preview(w).trigger('click');
    key('F8');
    key('Enter');
    expect(w.emitted('update:hotkeys')).toEqual([[{ startStop: 'F8' }]]);
  });

  it('Ctrl with Enter is a hotkey, not a confirmation', async () => {
    const w = open();
    await preview(w).trigger('click');
    key('Enter', { ctrlKey: true });
    await w.vm.$nextTick();
    expect(caps(w)).toEqual(['Ctrl', 'Enter'.toUpperCase()]);
    expect(w.emitted('update:hotkeys')).toBeUndefined();
  });

  it('Escape ends the capture first and closes the dialog the second time', async () => {
    const w = open();
    await preview(w).trigger('click');
    key('KeyA');
    expect(key('Escape').defaultPrevented).toBe(true);
    await w.vm.$nextTick();
    expect(caps(w)).toEqual(['F8']);
    expect(w.emitted('close')).toBeUndefined();
    key('Escape');
    expect(w.emitted('close')).toHaveLength(1);
    expect(captureStates(w)).toEqual([false, true, false]);
  });

  it('leaves keys alone and ignores relays while idle', async () => {
    const w = open();
    expect(key('KeyA').defaultPrevented).toBe(false);
    relay('MOUSE_RIGHT');
    await w.vm.$nextTick();
    expect(caps(w)).toEqual(['F8']);
  });

  describe('Reset', () => {
    it.each([
      ['recordNew', { recordNew: 'F9' }, false],
      ['recordNew', { recordNew: 'F10' }, true],
      [undefined, { startStop: 'f8 ' }, false],
      [undefined, { startStop: 'F7' }, true],
    ])('field %s with %j: shown %s', (field, change, shown) => {
      const w = open({ field, hotkeys: { ...defaults, ...change } });
      expect(w.find('.new-topbar-hotkey-reset').exists()).toBe(shown);
    });

    it('emits the default and stays open', async () => {
      const w = open({ field: 'recordNew', hotkeys: { ...defaults, recordNew: 'F10' } });
      await w.find('.new-topbar-hotkey-reset').trigger('click');
      expect(w.emitted('update:hotkeys')).toEqual([[{ recordNew: 'F9' }]]);
      expect(w.emitted('close')).toBeUndefined();
    });

    it('refuses a default that another hotkey uses', async () => {
      const w = open({ field: 'recordNew', hotkeys: { ...defaults, startStop: 'F9', recordNew: 'F10' } });
      await w.find('.new-topbar-hotkey-reset').trigger('click');
      expect(hint(w).text()).toBe('Hotkey conflict: shortcuts cannot be duplicated.');
      expect(w.emitted('update:hotkeys')).toBeUndefined();
    });
  });

  // Capture mode swallows every mouse button system-wide, so no way out of the dialog may leave it on.
  describe('every way of closing ends the capture', () => {
    it.each<[string, (w: VueWrapper) => Promise<unknown> | void]>([
      ['a click on the backdrop', (w) => w.find('.new-modal-backdrop').trigger('click')],
      ['the pointer leaving the frame', (w) => w.find('.new-topbar-hotkey-modal').trigger('mouseleave')],
      ['the window losing the focus', () => {
        window.dispatchEvent(new Event('blur'));
        vi.advanceTimersByTime(focusReturnMs);
      }],
    ])('%s', async (_name, leave) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const w = open();
      await preview(w).trigger('click');
      await leave(w);
      expect(w.emitted('close')).toHaveLength(1);
      expect(captureStates(w)).toEqual([false, true, false]);
    });

    it('the root closing it', async () => {
      const w = open();
      await preview(w).trigger('click');
      await w.setProps({ open: false });
      expect(captureStates(w)).toEqual([false, true, false]);
      expect(key('KeyA').defaultPrevented).toBe(false);
    });

    it('the view going away', async () => {
      const reported: boolean[] = [];
      const w = open({ onCaptureStateChange: (capturing: boolean) => reported.push(capturing) });
      await preview(w).trigger('click');
      w.unmount();
      wrapper = undefined;
      expect(reported).toEqual([false, true, false]);
      expect(key('KeyA').defaultPrevented).toBe(false);
    });

    // A global hotkey pressed while capturing lends the keyboard to its grab for the press.
    it('a blur that the focus follows at once, as a global hotkey\'s press gives, does not close', async () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const w = open();
      await preview(w).trigger('click');
      window.dispatchEvent(new Event('blur'));
      vi.advanceTimersByTime(focusReturnMs - 1);
      window.dispatchEvent(new Event('focus'));
      vi.advanceTimersByTime(focusReturnMs);
      relay('CTRL+F8');
      await w.vm.$nextTick();
      expect(w.emitted('close')).toBeUndefined();
      expect(caps(w)).toEqual(['Ctrl', 'F8']);
    });

    it('a click inside the frame does not close', async () => {
      const w = open();
      await w.find('.new-modal-body').trigger('click');
      expect(w.emitted('close')).toBeUndefined();
    });
  });
});
