// @vitest-environment jsdom
import { enableAutoUnmount, flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, reactive } from 'vue';
import type { HotkeyConfig } from '../bridge';
import { useNewUiStore } from '../stores/newUi';
import type { FakeHost } from '../testing/fakeHost';
import { installDomHost, mountPage } from '../testing/mountPage';
import { captureEventName, fnHintShownKey, hotkeyDisplay, hotkeyLabel, registrationFailureKey, saveFailureKey, useHotkeyPrompts } from './hotkeyPrompts';

enableAutoUnmount(afterEach);
// Only the timers: vue-i18n marks its work on `performance`, which Node 18 refuses a faked clock for.
beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
afterEach(() => vi.useRealTimers());

let host: FakeHost;
let clock = 0;
const messages: Array<[string, string, unknown]> = [];
const required: boolean[] = [];

async function mountPrompts(platform = 'linux', settingsOpen = false) {
  const installed = installDomHost();
  host = installed.host;
  messages.length = 0;
  required.length = 0;
  host.answers.set('get_function_key_mode', () => ({ platform, fKeysAreStandard: false }));
  host.answers.set('take_hotkey_register_failures', () => []);
  host.answers.set('set_hotkey_capture_mode', () => null);
  const hotkeys = reactive<HotkeyConfig>({ startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' });
  let prompts!: ReturnType<typeof useHotkeyPrompts>;
  const Root = defineComponent({
    setup() {
      prompts = useHotkeyPrompts({
        hotkeys,
        applyPreference: (preference) => preference?.hotkeys && Object.assign(hotkeys, preference.hotkeys),
        showMessage: (kind, key, values) => messages.push([kind, key, values]),
        requireInputMonitoring: (force) => required.push(force),
        settingsOpen: () => settingsOpen,
        now: () => clock,
      });
      return () => h('div');
    },
  });
  mountPage(Root, installed.pinia);
  await flushPromises();
  return { prompts, hotkeys, ui: useNewUiStore() };
}

describe('hotkey texts', () => {
  it.each([
    ['ctrl+shift+mouse_x1', false, 'Ctrl + Shift + Mouse X1'],
    ['SUPER+ALT+ESC', false, 'Win + Alt + Esc'],
    ['CTRL++A', false, 'Ctrl + A'],
    ['f8', true, 'Fn+F8'],
    ['F12', true, 'Fn+F12'],
    ['F13', true, 'F13'],
    ['CTRL+F8', true, 'Ctrl + F8'],
  ])('%s (Fn mode %s) shows as %s', (hotkey, fn, shown) => {
    expect(hotkeyDisplay(hotkey, fn)).toBe(shown);
  });
  it('a label without the Fn mode is the same as the display text', () => {
    expect(hotkeyLabel('F8')).toBe(hotkeyDisplay('F8', false));
  });

  it.each([
    ['input_monitoring_permission_denied', 'errors.inputMonitoringRequired', 'errors.inputMonitoringRequired'],
    ['hotkey conflicts with panicStop', 'newMode.hotkeys.conflict', 'newMode.hotkeys.conflict'],
    ['F8 failed to register: BadAccess', 'newMode.hotkeys.occupied', 'newMode.hotkeys.applyBlockedByOccupied'],
    ['Hotkey already registered', 'newMode.hotkeys.occupied', 'newMode.hotkeys.applyBlockedByOccupied'],
    ['unsupported hotkey key: FOO', 'newMode.hotkeys.invalid', 'newMode.hotkeys.invalid'],
    ['disk full', 'newMode.hotkeys.applyFailed', 'newMode.hotkeys.applyFailed'],
  ])('a save refused with "%s" shows %s from the editor and %s from the settings', (error, topbar, settings) => {
    expect(saveFailureKey(error, 'topbar')).toBe(topbar);
    expect(saveFailureKey(error, 'settings')).toBe(settings);
  });
  it('a registration failure names the cause; "failed to register" alone is not "occupied"', () => {
    expect(registrationFailureKey('in use')).toBe('newMode.hotkeys.occupied');
    expect(registrationFailureKey('failed to register')).toBe('newMode.hotkeys.applyFailed');
  });
});

describe('useHotkeyPrompts', () => {
  it('a refused save restores the previous hotkeys and reports by origin', async () => {
    const { prompts, hotkeys, ui } = await mountPrompts();
    host.answers.set('set_config', () => {
      throw 'F7 failed to register';
    });
    const saving = prompts.saveHotkeys({ startStop: 'F7' }, 'topbar');
    expect(ui.startStopHotkey).toBe('F7');
    await saving;
    expect(hotkeys.startStop).toBe('F8');
    expect(ui.startStopHotkey).toBe('F8');
    expect(messages).toEqual([['error', 'newMode.hotkeys.occupied', undefined]]);

    await prompts.saveHotkeys({ recordNew: 'F7' }, 'settings');
    expect(prompts.settingsErrorKey.value).toBe('newMode.hotkeys.applyBlockedByOccupied');
    expect(prompts.settingsErrorCount.value).toBe(1);
    expect(messages).toHaveLength(1);

    host.answers.set('set_config', () => ({ preference: { hotkeys: { ...hotkeys, startStop: 'F6' } } }));
    await prompts.saveHotkeys({ startStop: 'F6' }, 'topbar');
    expect(hotkeys.startStop).toBe('F6');
    expect(messages.at(-1)).toEqual(['success', 'newMode.hotkeys.applied', undefined]);
    expect(host.argsOf('set_config').at(-1)).toEqual({ preference: { hotkeys: { startStop: 'F6' } } });
  });

  it('registration failures: the taken Start/Stop hotkey opens the warning; repeats within 1200 ms show once', async () => {
    const { prompts } = await mountPrompts();
    prompts.onRegisterFailure({ hotkey: 'f8', reason: 'already registered' });
    expect(prompts.warningOpen.value).toBe(true);
    expect(messages).toEqual([]);
    prompts.dismissWarning();
    expect(prompts.warningMark.value).toBe(true);

    for (const at of [0, 1000, 2500]) {
      clock = at;
      prompts.onRegisterFailure({ hotkey: 'ctrl+f9', reason: 'in use' });
    }
    expect(messages).toEqual([
      ['error', 'errors.hotkeyRegisterFailed', { hotkey: 'Ctrl + F9', reason: { key: 'newMode.hotkeys.occupied' } }],
      ['error', 'errors.hotkeyRegisterFailed', { hotkey: 'Ctrl + F9', reason: { key: 'newMode.hotkeys.occupied' } }],
    ]);

    prompts.setCaptureMode(true);
    prompts.onRegisterFailure({ hotkey: 'F2', reason: 'in use' });
    prompts.onRegisterFailure({ hotkey: 'F2', reason: 'input_monitoring_permission_denied' });
    expect(messages).toHaveLength(2);
    expect(required).toEqual([true]);
  });

  it('passes captured keys on as a page event only while the capture mode is on', async () => {
    const { prompts } = await mountPrompts();
    const seen: unknown[] = [];
    window.addEventListener(captureEventName, (e) => seen.push((e as CustomEvent).detail));
    host.emit('hotkey-capture-input', { hotkey: 'ctrl+a' });
    prompts.setCaptureMode(true);
    host.emit('hotkey-capture-input', { hotkey: ' ctrl+b ' });
    host.emit('hotkey-capture-input', { hotkey: '' });
    expect(seen).toEqual([{ hotkey: 'CTRL+B' }]);
    expect(host.argsOf('set_hotkey_capture_mode')).toEqual([{ enabled: true }]);
  });

  it('shows the Fn hint once, on the first run started by the user, and closes it after 4200 ms', async () => {
    const { prompts, ui } = await mountPrompts('macos');
    expect(ui.startStopHotkey).toBe('Fn+F8');
    ui.lastMainActionTrigger = 'hotkey';
    ui.phase = 'running';
    await flushPromises();
    expect(prompts.fnHintOpen.value).toBe(false);
    ui.phase = 'idle';
    ui.lastMainActionTrigger = 'user';
    await flushPromises();
    ui.phase = 'running';
    await flushPromises();
    expect(prompts.fnHintOpen.value).toBe(true);
    expect(prompts.fnHintHotkey.value).toBe('Fn+F8');
    expect(localStorage.getItem(fnHintShownKey)).toBe('1');
    vi.advanceTimersByTime(4200);
    expect(prompts.fnHintOpen.value).toBe(false);
    ui.phase = 'idle';
    await flushPromises();
    ui.phase = 'running';
    await flushPromises();
    expect(prompts.fnHintOpen.value).toBe(false);
  });

  it('opens the editor by hover only while no panel is open, and never during a run', async () => {
    const { prompts, ui } = await mountPrompts();
    ui.openAutoClickSettings();
    prompts.openEditor({ source: 'hover', field: 'recordNew' });
    expect(prompts.editorOpen.value).toBe(false);
    prompts.openEditor({ source: 'click', field: 'recordNew' });
    expect(prompts.editorOpen.value).toBe(true);
    expect(prompts.editorField.value).toBe('recordNew');
    expect(ui.showAutoClickSettings).toBe(false);
    ui.openSelectRecording();
    await flushPromises();
    expect(prompts.editorOpen.value).toBe(false);
    ui.closeSelectRecording();
    ui.phase = 'running';
    prompts.openEditor({ source: 'click' });
    expect(prompts.editorOpen.value).toBe(false);
  });
});
