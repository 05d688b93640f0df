// @vitest-environment jsdom
import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig, HotkeyConfig } from '../bridge';
import { useNewUiStore } from '../stores/newUi';
import { FakeHost } from '../testing/fakeHost';
import { captureRelayEvent, fnHintShownKey, useHotkeyPrompts } from './hotkeyPrompts';

let host: FakeHost;
let notices: string[];
let applied: Array<Partial<AppConfig['preference']>>;

beforeEach(() => {
  host = new FakeHost();
  Object.defineProperty(window, '__VELTO_IPC__', { value: host, configurable: true });
  localStorage.clear();
  setActivePinia(createPinia());
  notices = [];
  applied = [];
});
afterEach(() => {
  vi.useRealTimers();
});

function prompts() {
  const ui = useNewUiStore();
  const hotkeyPrompts = useHotkeyPrompts({
    ui,
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    notify: { success: (text) => notices.push(`success ${text}`), error: (text) => notices.push(`error ${text}`) },
    applyPreference: (preference) => {
      applied.push(preference);
      if (preference.hotkeys) hotkeyPrompts.replaceHotkeys(preference.hotkeys);
    },
  });
  return { ui, hotkeyPrompts };
}
// set_config answers like the back end: the stored hotkeys merged with the change, or a refusal.
function backEnd(stored: HotkeyConfig, refusal?: string) {
  host.answers.set('set_config', (args) => {
    if (refusal) throw refusal;
    const change = (args as { preference: { hotkeys: Partial<HotkeyConfig> } }).preference.hotkeys;
    Object.assign(stored, change);
    return { behavior: {}, preference: { theme: 'light', language: 'en-US', closeButtonBehavior: 'minimizeToTray', hotkeys: { ...stored } } };
  });
}
const refusedAsHeld = 'failed to apply hotkeys: F6 (Failed to register toggle window hotkey: HotKey already registered: F6)';

describe('saving hotkeys', () => {
  it('from the editor: shows the change at once, then the stored record and "Hotkey applied"', async () => {
    const { ui, hotkeyPrompts } = prompts();
    backEnd({ startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' });
    const saving = hotkeyPrompts.saveHotkeys({ startStop: 'ctrl+k' }, 'topbar');
    expect(ui.startStopHotkey).toBe('Ctrl + K');
    await saving;
    expect(host.argsOf('set_config')).toEqual([{ preference: { hotkeys: { startStop: 'ctrl+k' } } }]);
    expect(hotkeyPrompts.hotkeys.startStop).toBe('ctrl+k');
    expect(notices).toEqual(['success newMode.hotkeys.applied']);
  });

  it('from the editor: a refusal brings the previous record back with the editor\'s message', async () => {
    const { ui, hotkeyPrompts } = prompts();
    backEnd({ ...hotkeyPrompts.hotkeys }, refusedAsHeld);
    await hotkeyPrompts.saveHotkeys({ startStop: 'F6' }, 'topbar');
    expect(hotkeyPrompts.hotkeys.startStop).toBe('F8');
    expect(ui.startStopHotkey).toBe('F8');
    expect(notices).toEqual(['error newMode.hotkeys.occupied']);
  });

  // The settings panel keeps its card capturing until the record shows the change; shown early,
  // the card would end its capture and a later refusal would have nowhere to appear.
  it('from the settings: the record changes only once the back end took the change', async () => {
    const { hotkeyPrompts } = prompts();
    backEnd({ ...hotkeyPrompts.hotkeys });
    const saving = hotkeyPrompts.saveHotkeys({ toggleWindow: 'F6' }, 'settings');
    expect(hotkeyPrompts.hotkeys.toggleWindow).toBe('F2');
    await saving;
    expect(hotkeyPrompts.hotkeys.toggleWindow).toBe('F6');
    expect(notices).toEqual([]);
  });

  it('from the settings: a refusal becomes the panel\'s error and raises its count, the record untouched', async () => {
    const { hotkeyPrompts } = prompts();
    backEnd({ ...hotkeyPrompts.hotkeys }, refusedAsHeld);
    await hotkeyPrompts.saveHotkeys({ toggleWindow: 'F6' }, 'settings');
    expect([hotkeyPrompts.settingsError.value, hotkeyPrompts.settingsErrorSeq.value]).toEqual(['newMode.hotkeys.applyBlockedByOccupied', 1]);
    expect(hotkeyPrompts.hotkeys.toggleWindow).toBe('F2');
    expect(notices).toEqual([]);
  });

  it.each([
    ['hotkey conflicts detected', 'newMode.hotkeys.conflict', 'newMode.hotkeys.conflict'],
    ['HotKey already registered: F6', 'newMode.hotkeys.occupied', 'newMode.hotkeys.applyBlockedByOccupied'],
    ['key in use', 'newMode.hotkeys.occupied', 'newMode.hotkeys.applyBlockedByOccupied'],
    ['unsupported hotkey key: DELETE', 'newMode.hotkeys.invalid', 'newMode.hotkeys.invalid'],
    ['hotkey cannot be empty', 'newMode.hotkeys.invalid', 'newMode.hotkeys.invalid'],
    ['hook says input_monitoring_permission_denied', 'errors.inputMonitoringRequired', 'errors.inputMonitoringRequired'],
    ['disk full', 'newMode.hotkeys.applyFailed', 'newMode.hotkeys.applyFailed'],
  ])('the refusal %j reads %s from the editor and %s from the settings', async (refusal, fromEditor, fromSettings) => {
    const { hotkeyPrompts } = prompts();
    backEnd({ ...hotkeyPrompts.hotkeys }, refusal);
    await hotkeyPrompts.saveHotkeys({ startStop: 'F6' }, 'topbar');
    await hotkeyPrompts.saveHotkeys({ startStop: 'F6' }, 'settings');
    expect([notices, hotkeyPrompts.settingsError.value]).toEqual([[`error ${fromEditor}`], fromSettings]);
  });
});

describe('capture mode', () => {
  it('is switched at the back end, relays its reports only while on, and goes off when the settings close', async () => {
    const { ui, hotkeyPrompts } = prompts();
    host.answers.set('set_hotkey_capture_mode', () => null);
    const relayed: string[] = [];
    window.addEventListener(captureRelayEvent, (e) => relayed.push((e as CustomEvent<{ hotkey: string }>).detail.hotkey));
    hotkeyPrompts.onCaptureInput({ hotkey: 'MOUSE_RIGHT' });
    ui.openSettings();
    await flushPromises();
    hotkeyPrompts.setCaptureMode(true);
    hotkeyPrompts.onCaptureInput({ hotkey: ' ctrl+mouse_x1 ' });
    hotkeyPrompts.onCaptureInput({ hotkey: '  ' });
    ui.closeSettings();
    await flushPromises();
    hotkeyPrompts.onCaptureInput({ hotkey: 'F8' });
    expect(relayed).toEqual(['CTRL+MOUSE_X1']);
    expect(host.argsOf('set_hotkey_capture_mode')).toEqual([{ enabled: true }, { enabled: false }]);
    hotkeyPrompts.dispose();
    expect(host.argsOf('set_hotkey_capture_mode').at(-1)).toEqual({ enabled: false });
  });
});

describe('registration failures', () => {
  it('of the Start/Stop hotkey held elsewhere opens the warning; dismissing it marks the strip until the hotkey changes', async () => {
    const { hotkeyPrompts } = prompts();
    hotkeyPrompts.onRegisterFailed({ hotkey: 'F8', reason: 'Failed to register start/stop hotkey: HotKey already registered: F8' });
    expect([hotkeyPrompts.warningOpen.value, hotkeyPrompts.warningLabel.value, notices]).toEqual([true, 'F8', []]);
    hotkeyPrompts.dismissWarning();
    expect(hotkeyPrompts.warningMark.value).toBe(true);
    hotkeyPrompts.replaceHotkeys({ startStop: 'F7' });
    await flushPromises();
    expect(hotkeyPrompts.warningMark.value).toBe(false);
  });

  it('"Change Hotkey" opens the editor for Start/Stop', () => {
    const { hotkeyPrompts } = prompts();
    hotkeyPrompts.onRegisterFailed({ hotkey: 'F8', reason: 'in use' });
    hotkeyPrompts.changeHotkeyFromWarning();
    expect([hotkeyPrompts.warningOpen.value, hotkeyPrompts.editorOpen.value, hotkeyPrompts.editorField.value]).toEqual([false, true, 'startStop']);
  });

  it('of another hotkey shows one message, and the same again within 1200 ms none', () => {
    vi.useFakeTimers();
    const { hotkeyPrompts } = prompts();
    const failure = { hotkey: 'ctrl+shift+mouse_x1', reason: 'HotKey already registered: X' };
    hotkeyPrompts.onRegisterFailed(failure);
    vi.advanceTimersByTime(1000);
    hotkeyPrompts.onRegisterFailed(failure);
    vi.advanceTimersByTime(500);
    hotkeyPrompts.onRegisterFailed(failure);
    const shown = 'error errors.hotkeyRegisterFailed {"hotkey":"Ctrl + Shift + Mouse X1","reason":"newMode.hotkeys.occupied"}';
    expect(notices).toEqual([shown, shown]);
  });

  it('are not shown while the user edits hotkeys', () => {
    const { ui, hotkeyPrompts } = prompts();
    ui.openSettings();
    hotkeyPrompts.onRegisterFailed({ hotkey: 'F8', reason: 'in use' });
    ui.closeSettings();
    hotkeyPrompts.openEditor({ source: 'click' });
    hotkeyPrompts.onRegisterFailed({ hotkey: 'F9', reason: 'in use' });
    expect([notices, hotkeyPrompts.warningOpen.value]).toEqual([[], false]);
  });
});

describe('the editor and the hints', () => {
  it('opens by hover only when no panel is open, by a click over an open one, never while running', () => {
    const { ui, hotkeyPrompts } = prompts();
    ui.openSettings();
    hotkeyPrompts.openEditor({ source: 'hover', field: 'recordNew' });
    expect(hotkeyPrompts.editorOpen.value).toBe(false);
    hotkeyPrompts.openEditor({ source: 'click', field: 'recordNew' });
    expect([hotkeyPrompts.editorOpen.value, hotkeyPrompts.editorField.value, ui.showSettings]).toEqual([true, 'recordNew', false]);
    hotkeyPrompts.closeEditor();
    ui.phase = 'running';
    hotkeyPrompts.openEditor({ source: 'click' });
    expect(hotkeyPrompts.editorOpen.value).toBe(false);
  });

  it('the Fn hint shows once, on a run started by the button with a plain F1 to F12 key, and goes after 4200 ms', async () => {
    vi.useFakeTimers();
    const { ui, hotkeyPrompts } = prompts();
    ui.lastMainActionTrigger = 'user';
    ui.phase = 'running';
    await vi.advanceTimersByTimeAsync(0);
    expect([hotkeyPrompts.fnHintOpen.value, localStorage.getItem(fnHintShownKey)]).toEqual([true, '1']);
    await vi.advanceTimersByTimeAsync(4200);
    expect(hotkeyPrompts.fnHintOpen.value).toBe(false);
    ui.phase = 'idle';
    await vi.advanceTimersByTimeAsync(0);
    ui.phase = 'running';
    await vi.advanceTimersByTimeAsync(0);
    expect(hotkeyPrompts.fnHintOpen.value).toBe(false);
  });

  it.each([
    ['a run started by the hotkey', 'hotkey', 'F8'],
    ['a Start/Stop hotkey with a modifier', 'user', 'CTRL+F8'],
  ])('no Fn hint for %s', async (_name, trigger, startStop) => {
    const { ui, hotkeyPrompts } = prompts();
    hotkeyPrompts.replaceHotkeys({ startStop });
    ui.lastMainActionTrigger = trigger as 'user' | 'hotkey';
    ui.phase = 'running';
    await flushPromises();
    expect(hotkeyPrompts.fnHintOpen.value).toBe(false);
  });
});
