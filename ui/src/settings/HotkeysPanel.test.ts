// @vitest-environment jsdom
import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { key, relay } from '../testing/hotkeyInput';
import { translation } from '../testing/translation';
import HotkeysPanel from './HotkeysPanel.vue';

const defaults = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' };
let wrapper: VueWrapper | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

function show(props: Record<string, unknown> = {}) {
  wrapper = mount(HotkeysPanel, {
    props: { hotkeys: defaults, applyError: '', applyErrorSeq: 0, ...props },
    global: { plugins: [translation()] },
    attachTo: document.body,
  });
  return wrapper;
}
const card = (w: VueWrapper, field: string) => w.find(`.new-hotkey-shortcut-card[data-field="${field}"]`);
const value = (w: VueWrapper, field: string) => card(w, field).findAll('.new-hotkey-shortcut-keycap').map((e) => e.text());
const hint = (w: VueWrapper, field: string) => card(w, field).find('.new-hotkey-shortcut-hint');
const captureStates = (w: VueWrapper) => (w.emitted('capture-state-change') ?? []).map((args) => args[0]);

describe('the hotkeys panel', () => {
  it('lists start/stop, the fixed Esc card, record and show/hide, in that order', () => {
    const w = show({ hotkeys: { ...defaults, toggleWindow: 'ALT+MOUSE_X2' } });
    expect(w.findAll('.new-hotkey-shortcut-name').map((e) => e.text())).toEqual([
      'Global Start / Stop',
      'Close Panel',
      'Global Record',
      'Show / Hide Window',
    ]);
    const fixed = w.findAll('.new-hotkey-shortcut-card')[1]!;
    expect(fixed.attributes('role')).toBeUndefined();
    expect(fixed.find('.new-hotkey-shortcut-value.is-static').text()).toBe('Esc');
    expect(value(w, 'toggleWindow')).toEqual(['Alt']);
    expect(card(w, 'toggleWindow').find('.new-hotkey-inline-mouse').classes()).toContain('is-x2');
  });

  it('a confirmed change stays pending, the card capturing, until the root shows it', async () => {
    const w = show();
    await card(w, 'recordNew').trigger('click');
    expect(captureStates(w)).toEqual([false, true]);
    key('KeyR', { ctrlKey: true });
    key('Enter');
    await w.vm.$nextTick();
    expect(w.emitted('update:hotkeys')).toEqual([[{ recordNew: 'CTRL+R' }]]);
    expect(card(w, 'recordNew').classes()).toContain('is-capturing');
    // Pending: further keys, relays and a second Enter change nothing.
    key('KeyT');
    relay('MOUSE_RIGHT');
    key('Enter');
    await w.vm.$nextTick();
    expect(value(w, 'recordNew')).toEqual(['Ctrl', 'R']);
    expect(w.emitted('update:hotkeys')).toHaveLength(1);
    // The root shows the value (in another letter case): the capture ends.
    await w.setProps({ hotkeys: { ...defaults, recordNew: 'ctrl+r' } });
    expect(card(w, 'recordNew').classes()).not.toContain('is-capturing');
    expect(captureStates(w)).toEqual([false, true, false]);
  });

  it('a refusal of the back end shows on the card that caused it, which keeps capturing', async () => {
    const w = show();
    await card(w, 'toggleWindow').trigger('click');
    key('F6');
    key('Enter');
    await w.setProps({ applyError: 'A system-level shortcut is occupied, so changes could not be saved.', applyErrorSeq: 1 });
    expect(hint(w, 'toggleWindow').text()).toBe('A system-level shortcut is occupied, so changes could not be saved.');
    expect(hint(w, 'toggleWindow').classes()).toContain('is-error');
    expect(card(w, 'toggleWindow').classes()).toContain('is-capturing');
    // No longer pending: the user presses another key at once.
    key('F7');
    key('Enter');
    expect(w.emitted('update:hotkeys')).toEqual([[{ toggleWindow: 'F6' }], [{ toggleWindow: 'F7' }]]);
  });

  it('a refusal raised while no card captures changes nothing', async () => {
    const w = show();
    await w.setProps({ applyError: 'Failed', applyErrorSeq: 1 });
    expect(w.find('.new-hotkey-shortcut-hint').exists()).toBe(false);
  });

  it.each([
    ['the panic hotkey, which has no card', 'CTRL+F8', 'Hotkey conflict: shortcuts cannot be duplicated.'],
    ['another card\'s hotkey', 'F2', 'Hotkey conflict: shortcuts cannot be duplicated.'],
    ['nothing caught', '', 'Invalid hotkey. Please try again.'],
  ])('refuses %s', async (_name, relayed, message) => {
    const w = show();
    await card(w, 'startStop').trigger('click');
    if (relayed) relay(relayed);
    key('Enter');
    await w.vm.$nextTick();
    expect(hint(w, 'startStop').text()).toBe(message);
    expect(w.emitted('update:hotkeys')).toBeUndefined();
  });

  it('Tab is captured, Escape ends the capture, also while a change is pending', async () => {
    const w = show();
    await card(w, 'startStop').trigger('click');
    expect(key('Tab').defaultPrevented).toBe(true);
    await w.vm.$nextTick();
    expect(value(w, 'startStop')).toEqual(['TAB']);
    key('Enter');
    key('Escape');
    await w.vm.$nextTick();
    expect(card(w, 'startStop').classes()).not.toContain('is-capturing');
    expect(value(w, 'startStop')).toEqual(['F8']);
    expect(captureStates(w)).toEqual([false, true, false]);
  });

  it('Enter or Space on a focused card starts its capture; another card takes the capture over', async () => {
    const w = show();
    await card(w, 'recordNew').trigger('keydown', { key: ' ' });
    expect(card(w, 'recordNew').classes()).toContain('is-capturing');
    await card(w, 'startStop').trigger('click');
    expect(card(w, 'recordNew').classes()).not.toContain('is-capturing');
    expect(card(w, 'startStop').find('.new-hotkey-shortcut-placeholder').text()).toBe('Press a key or mouse button...');
  });

  it('going away while a card captures reports the end of the capture and lets keys be', async () => {
    const reported: boolean[] = [];
    const w = show({ onCaptureStateChange: (capturing: boolean) => reported.push(capturing) });
    await card(w, 'startStop').trigger('click');
    w.unmount();
    wrapper = undefined;
    expect(reported).toEqual([false, true, false]);
    expect(key('KeyA').defaultPrevented).toBe(false);
  });
});
