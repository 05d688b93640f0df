// The root view's hotkey prompts: the texts hotkeys are shown in, the Fn mode, saving changed
// hotkeys with its messages, the capture mode that turns pressed keys into page events, the
// messages for hotkeys that fail to register, the warning for a taken Start/Stop hotkey and the
// one-time Fn hint. The editor, warning and hint dialogs bind to the state returned here.
import { onBeforeUnmount, onMounted, ref, watch } from 'vue';
import {
  getFunctionKeyMode,
  listen,
  setConfig,
  setHotkeyCaptureMode,
  takeHotkeyRegisterFailures,
  type AppConfig,
  type HotkeyConfig,
  type HotkeyRegisterFailure,
  type UnlistenFn,
} from '../bridge';
import { useNewUiStore } from '../stores/newUi';
import { readKey, writeKey } from '../stores/storage';

export type HotkeyField = 'startStop' | 'recordNew';
export type SaveOrigin = 'topbar' | 'settings';

export const fnHintShownKey = 'velto-new-fn-hint-shown';
export const fnHintCloseMs = 4200;
export const repeatedFailureMs = 1200;
export const captureEventName = 'velto-hotkey-capture';

const pieceLabels: Record<string, string> = {
  CTRL: 'Ctrl',
  ALT: 'Alt',
  SHIFT: 'Shift',
  SUPER: 'Win',
  ESC: 'Esc',
  MOUSE_LEFT: 'Mouse Left',
  MOUSE_RIGHT: 'Mouse Right',
  MOUSE_MIDDLE: 'Mouse Middle',
  MOUSE_X1: 'Mouse X1',
  MOUSE_X2: 'Mouse X2',
};

const normal = (text: string | null | undefined) => (text ?? '').trim().toUpperCase();
const isFunctionKey = (text: string) => /^F([1-9]|1[0-2])$/.test(normal(text));

export function hotkeyLabel(hotkey: string): string {
  return hotkey
    .split('+')
    .filter((piece) => piece !== '')
    .map((piece) => pieceLabels[piece.toUpperCase()] ?? piece.toUpperCase())
    .join(' + ');
}

export function hotkeyDisplay(hotkey: string, fnMode: boolean): string {
  const label = hotkeyLabel(hotkey);
  return fnMode && isFunctionKey(hotkey) ? `Fn+${label}` : label;
}

// The catalogue key of the message for a refused save, by the first rule the error text meets.
export function saveFailureKey(error: string, origin: SaveOrigin): string {
  const text = error.toLowerCase();
  if (text.includes('input_monitoring_permission_denied')) return 'errors.inputMonitoringRequired';
  if (text.includes('conflicts')) return 'newMode.hotkeys.conflict';
  if (['already registered', 'in use', 'failed to register'].some((s) => text.includes(s))) {
    return origin === 'topbar' ? 'newMode.hotkeys.occupied' : 'newMode.hotkeys.applyBlockedByOccupied';
  }
  if (['empty', 'unsupported hotkey key', 'invalid hotkey'].some((s) => text.includes(s))) return 'newMode.hotkeys.invalid';
  return 'newMode.hotkeys.applyFailed';
}

export function registrationFailureKey(reason: string): string {
  const text = reason.toLowerCase();
  if (text.includes('already registered') || text.includes('in use')) return 'newMode.hotkeys.occupied';
  if (text.includes('conflicts')) return 'newMode.hotkeys.conflict';
  if (text.includes('invalid hotkey') || text.includes('unsupported hotkey key')) return 'newMode.hotkeys.invalid';
  return 'newMode.hotkeys.applyFailed';
}

export interface HotkeyPromptOptions {
  hotkeys: HotkeyConfig;
  // Applies a stored preference (which also replaces the hotkeys record).
  applyPreference: (preference: AppConfig['preference'] | null | undefined) => void;
  // Shows a message by catalogue key; `values` fill its placeholders, and a value that is itself a
  // catalogue key is given as { key }.
  showMessage: (kind: 'success' | 'error', key: string, values?: Record<string, string | { key: string }>) => void;
  requireInputMonitoring: (force: boolean) => void;
  settingsOpen: () => boolean;
  now?: () => number;
}

const errorText = (error: unknown) => (typeof error === 'string' ? error : error instanceof Error ? error.message : JSON.stringify(error));

export function useHotkeyPrompts(options: HotkeyPromptOptions) {
  const ui = useNewUiStore();
  const now = options.now ?? (() => Date.now());
  const captureMode = ref(false);
  const editorOpen = ref(false);
  const editorField = ref<HotkeyField>('startStop');
  const warningOpen = ref(false);
  const warnedHotkey = ref('F8');
  const warningMark = ref(false);
  const fnHintOpen = ref(false);
  const fnHintHotkey = ref('F8');
  const fnMode = ref(false);
  // The catalogue key of the last refused save from the settings, and a count raised with each.
  const settingsErrorKey = ref('');
  const settingsErrorCount = ref(0);
  let fnHintTimer: ReturnType<typeof setTimeout> | null = null;
  let lastFailure = { text: '', at: 0 };
  const unlisten: UnlistenFn[] = [];

  const displayOf = (hotkey: string) => hotkeyDisplay(hotkey, fnMode.value);
  const refreshDisplay = () => ui.setStartStopHotkey(displayOf(options.hotkeys.startStop));

  function closeFnHint() {
    if (fnHintTimer !== null) clearTimeout(fnHintTimer);
    fnHintTimer = null;
    fnHintOpen.value = false;
  }
  function closePrompts() {
    editorOpen.value = false;
    warningOpen.value = false;
    closeFnHint();
  }

  function setCaptureMode(on: boolean) {
    captureMode.value = on;
    setHotkeyCaptureMode(on).catch((error) => console.warn('set hotkey capture mode failed', error));
  }

  function openEditor(request: { source?: 'click' | 'hover' | 'focus'; field?: HotkeyField } = {}) {
    if (ui.isRunning) return;
    const source = request.source ?? 'click';
    const panels = [
      ui.skillMenuOpen,
      ui.showSettings,
      ui.showFeedback,
      ui.showTargetAccuracy,
      ui.showAutoClickSettings,
      ui.showSelectRecording,
      ui.showFindPreview,
    ];
    if (source !== 'click' && panels.some(Boolean)) return;
    ui.closeAllPanels();
    ui.closeSkillMenu();
    ui.setFindPreviewOpen(false);
    warningOpen.value = false;
    closeFnHint();
    editorField.value = request.field ?? 'startStop';
    editorOpen.value = true;
  }

  async function saveHotkeys(changed: Partial<HotkeyConfig>, origin: SaveOrigin) {
    if (origin === 'settings') settingsErrorKey.value = '';
    const previous = { ...options.hotkeys };
    Object.assign(options.hotkeys, changed);
    refreshDisplay();
    try {
      const config = await setConfig({ preference: { hotkeys: changed } });
      options.applyPreference(config?.preference);
      refreshDisplay();
      if ('startStop' in changed) warningMark.value = false;
      if (origin === 'topbar') options.showMessage('success', 'newMode.hotkeys.applied');
    } catch (error) {
      Object.assign(options.hotkeys, previous);
      refreshDisplay();
      const text = errorText(error);
      if (text.includes('input_monitoring_permission_denied')) options.requireInputMonitoring(true);
      const key = saveFailureKey(text, origin);
      if (origin === 'settings') {
        settingsErrorKey.value = key;
        settingsErrorCount.value += 1;
      } else {
        options.showMessage('error', key);
      }
    }
  }

  function onRegisterFailure(failure: HotkeyRegisterFailure) {
    const reason = (failure?.reason ?? '').trim().toLowerCase();
    if (reason.includes('input_monitoring_permission_denied')) {
      options.requireInputMonitoring(true);
      return;
    }
    if (captureMode.value || options.settingsOpen() || editorOpen.value) return;
    const label = hotkeyLabel(failure?.hotkey ?? '');
    const key = registrationFailureKey(reason);
    const taken = reason.includes('already registered') || reason.includes('in use');
    if (taken && normal(failure?.hotkey) === normal(options.hotkeys.startStop)) {
      warnedHotkey.value = failure.hotkey;
      warningOpen.value = true;
      return;
    }
    const text = `${label}\n${key}`;
    if (text === lastFailure.text && now() - lastFailure.at < repeatedFailureMs) return;
    lastFailure = { text, at: now() };
    options.showMessage('error', 'errors.hotkeyRegisterFailed', { hotkey: label, reason: { key } });
  }

  function dismissWarning() {
    warningOpen.value = false;
    warningMark.value = true;
  }
  function changeHotkeyFromWarning() {
    warningOpen.value = false;
    openEditor({ source: 'click', field: 'startStop' });
  }

  // The warning mark clears once the Start/Stop hotkey is no longer the warned one.
  watch([() => options.hotkeys.startStop, warnedHotkey], () => {
    if (normal(options.hotkeys.startStop) !== normal(warnedHotkey.value)) warningMark.value = false;
  });

  watch(
    () => ui.isRunning,
    (running) => {
      if (!running) return;
      editorOpen.value = false;
      if (ui.lastMainActionTrigger !== 'user' || fnHintOpen.value || !isFunctionKey(options.hotkeys.startStop)) return;
      if (readKey(fnHintShownKey) === '1') return;
      writeKey(fnHintShownKey, '1');
      fnHintHotkey.value = displayOf(options.hotkeys.startStop);
      fnHintOpen.value = true;
      fnHintTimer = setTimeout(closeFnHint, fnHintCloseMs);
    },
  );
  watch(
    () => [ui.skillMenuOpen, ui.showSettings, ui.showFeedback, ui.showTargetAccuracy, ui.showAutoClickSettings, ui.showSelectRecording, ui.showReplaySettings],
    (flags) => {
      if (flags.some(Boolean)) closePrompts();
    },
  );
  watch(
    () => ui.showSettings,
    (open) => {
      if (!open && captureMode.value) setCaptureMode(false);
    },
  );

  async function subscribe(event: string, handler: (payload: never) => void) {
    try {
      unlisten.push(await listen(event, (e) => handler(e.payload as never)));
    } catch (error) {
      console.warn(`listen ${event} failed`, error);
    }
  }

  onMounted(async () => {
    try {
      const mode = await getFunctionKeyMode();
      console.log('[hotkey][fn-mode] mode', mode);
      const platform = (mode?.platform ?? '').trim().toLowerCase();
      fnMode.value = (platform === 'macos' || platform === 'darwin') && mode?.fKeysAreStandard !== true;
    } catch (error) {
      console.log('[hotkey][fn-mode] mode detect failed', error);
      fnMode.value = false;
    }
    refreshDisplay();
    try {
      for (const failure of (await takeHotkeyRegisterFailures()) ?? []) onRegisterFailure(failure);
    } catch (error) {
      console.warn('take hotkey register failures failed', error);
    }
    await subscribe('hotkey-register-failed', (payload: HotkeyRegisterFailure) => onRegisterFailure(payload));
    await subscribe('hotkey-capture-input', (payload: { hotkey?: string } | null) => {
      const hotkey = normal(payload?.hotkey);
      if (captureMode.value && hotkey !== '') window.dispatchEvent(new CustomEvent(captureEventName, { detail: { hotkey } }));
    });
  });
  onBeforeUnmount(() => {
    closeFnHint();
    for (const stop of unlisten) stop();
    if (captureMode.value) setCaptureMode(false);
  });

  return {
    captureMode,
    editorOpen,
    editorField,
    warningOpen,
    warnedHotkey,
    warningMark,
    fnHintOpen,
    fnHintHotkey,
    fnMode,
    settingsErrorKey,
    settingsErrorCount,
    displayOf,
    refreshDisplay,
    setCaptureMode,
    openEditor,
    closeEditor: () => (editorOpen.value = false),
    saveHotkeys,
    onRegisterFailure,
    dismissWarning,
    changeHotkeyFromWarning,
    closeFnHint,
    closePrompts,
    anyOpen: () => editorOpen.value || warningOpen.value || fnHintOpen.value,
  };
}
