// The root view's side of the hotkeys: the four hotkeys as the page knows them and their display
// texts, the hotkey editor under the strip, saving changed hotkeys from the editor or the settings,
// the back end's capture mode with the relay of its reports into the page, registration failures,
// the warning when something else holds the Start/Stop hotkey, and the one-time Fn hint.
import { computed, reactive, ref, watch } from 'vue';
import {
  getFunctionKeyMode,
  setConfig,
  setHotkeyCaptureMode,
  takeHotkeyRegisterFailures,
  type HotkeyConfig,
  type HotkeyRegisterFailure,
  type PreferenceConfig,
} from '../bridge';
import type { useNewUiStore } from '../stores/newUi';
import { readKey, writeKey } from '../base/storage';
import { defaultHotkeys, hotkeyDisplay, hotkeyLabel, isPlainFunctionKey, normalizeHotkey, sameHotkey } from './hotkeyString';

export const captureRelayEvent = 'velto-hotkey-capture';
export const fnHintShownKey = 'velto-new-fn-hint-shown';
export const fnHintCloseMs = 4200;
export const repeatedFailureMs = 1200;

export type HotkeySaveOrigin = 'topbar' | 'settings';
export type EditorField = 'startStop' | 'recordNew';
export interface EditorRequest {
  source?: 'click' | 'hover' | 'focus';
  field?: EditorField;
}

export interface HotkeyPromptOptions {
  ui: ReturnType<typeof useNewUiStore>;
  t: (key: string, values?: Record<string, unknown>) => string;
  notify: { success: (text: string) => void; error: (text: string) => void };
  // Applies the preference record that set_config answered (the root's preference step).
  applyPreference: (preference: Partial<PreferenceConfig>) => void;
  // Input monitoring is needed (the permission prompts' rule; a no-op where there are none).
  requireInputMonitoring?: (force: boolean) => void;
}

const mentionsMonitoringDenied = (text: string) => text.toLowerCase().includes('input_monitoring_permission_denied');

// The message key for a refused save, by the first rule that the error text meets.
export function saveFailureKey(error: string, origin: HotkeySaveOrigin): string {
  const text = error.toLowerCase();
  if (text.includes('input_monitoring_permission_denied')) return 'errors.inputMonitoringRequired';
  if (text.includes('conflicts')) return 'newMode.hotkeys.conflict';
  if (['already registered', 'in use', 'failed to register'].some((part) => text.includes(part))) {
    return origin === 'topbar' ? 'newMode.hotkeys.occupied' : 'newMode.hotkeys.applyBlockedByOccupied';
  }
  if (['empty', 'unsupported hotkey key', 'invalid hotkey'].some((part) => text.includes(part))) return 'newMode.hotkeys.invalid';
  return 'newMode.hotkeys.applyFailed';
}

// The message key for a registration failure reported by the back end.
export function registerFailureKey(reason: string): string {
  const text = reason.toLowerCase();
  if (text.includes('already registered') || text.includes('in use')) return 'newMode.hotkeys.occupied';
  if (text.includes('conflicts')) return 'newMode.hotkeys.conflict';
  if (text.includes('invalid hotkey') || text.includes('unsupported hotkey key')) return 'newMode.hotkeys.invalid';
  return 'newMode.hotkeys.applyFailed';
}

const errorText = (error: unknown) => (typeof error === 'string' ? error : error instanceof Error ? error.message : JSON.stringify(error) ?? '');

export function useHotkeyPrompts(options: HotkeyPromptOptions) {
  const { ui, t, notify } = options;
  const hotkeys = reactive<HotkeyConfig>({ ...defaultHotkeys });
  const fnMode = ref(false);
  const captureMode = ref(false);
  const editorOpen = ref(false);
  const editorField = ref<EditorField>('startStop');
  const warningOpen = ref(false);
  const warnedHotkey = ref('F8');
  const warningMark = ref(false);
  const fnHintOpen = ref(false);
  const fnHintHotkey = ref('F8');
  const settingsError = ref('');
  const settingsErrorSeq = ref(0);
  let fnHintTimer: ReturnType<typeof setTimeout> | null = null;
  let lastFailure = { text: '', at: 0 };

  const startStopDisplay = computed(() => hotkeyDisplay(hotkeys.startStop, fnMode.value));
  const recordNewDisplay = computed(() => hotkeyDisplay(hotkeys.recordNew, fnMode.value));
  const refreshDisplay = () => ui.setStartStopHotkey(startStopDisplay.value);
  watch(startStopDisplay, refreshDisplay);

  function replaceHotkeys(record: Partial<HotkeyConfig>) {
    Object.assign(hotkeys, record);
    refreshDisplay();
  }

  // ---- capture mode ------------------------------------------------------------------------------
  function setCaptureMode(enabled: boolean) {
    captureMode.value = enabled;
    setHotkeyCaptureMode(enabled).catch((error: unknown) => console.warn('set hotkey capture mode failed', error));
  }
  function onCaptureInput(payload: { hotkey?: string } | null | undefined) {
    if (!captureMode.value) return;
    const hotkey = normalizeHotkey(payload?.hotkey);
    if (hotkey) window.dispatchEvent(new CustomEvent(captureRelayEvent, { detail: { hotkey } }));
  }

  // ---- the editor, the warning and the Fn hint ---------------------------------------------------
  function closeFnHint() {
    if (fnHintTimer !== null) clearTimeout(fnHintTimer);
    fnHintTimer = null;
    fnHintOpen.value = false;
  }
  function closeAll() {
    editorOpen.value = false;
    warningOpen.value = false;
    closeFnHint();
  }
  function openEditor(request: EditorRequest = {}) {
    const source = request.source ?? 'click';
    if (ui.isRunning) return;
    if (source !== 'click' && ui.anyPanelOpen) return;
    ui.closeAllPanels();
    ui.closeSkillMenu();
    ui.setFindPreviewOpen(false);
    warningOpen.value = false;
    closeFnHint();
    editorField.value = request.field ?? 'startStop';
    editorOpen.value = true;
  }
  function dismissWarning() {
    warningOpen.value = false;
    warningMark.value = true;
  }
  function changeHotkeyFromWarning() {
    warningOpen.value = false;
    openEditor({ source: 'click', field: 'startStop' });
  }

  watch(
    () => ui.isRunning,
    (running) => {
      if (!running) return;
      editorOpen.value = false;
      if (ui.lastMainActionTrigger === 'user') showFnHint();
    },
  );
  watch(() => ui.anyPanelOpen, (open) => open && closeAll());
  // The hotkeys panel reports the end of its capture as it goes, but the mode must not outlive the
  // dialog whatever way it closed.
  watch(
    () => ui.showSettings,
    (open) => !open && captureMode.value && setCaptureMode(false),
  );
  watch(
    () => [normalizeHotkey(hotkeys.startStop), normalizeHotkey(warnedHotkey.value)],
    ([startStop, warned]) => {
      if (startStop !== warned) warningMark.value = false;
    },
  );

  function showFnHint() {
    if (fnHintOpen.value || !isPlainFunctionKey(hotkeys.startStop)) return;
    if (readKey(fnHintShownKey) === '1') return;
    writeKey(fnHintShownKey, '1');
    fnHintHotkey.value = startStopDisplay.value;
    fnHintOpen.value = true;
    fnHintTimer = setTimeout(closeFnHint, fnHintCloseMs);
  }

  // ---- saving ------------------------------------------------------------------------------------
  // From the editor the change shows at once and is taken back on a refusal. From the settings it
  // shows only once the back end has taken it: the hotkeys panel keeps its card capturing until
  // then, so that a refusal reaches the card that caused it instead of arriving after the card has
  // already shown the change as done.
  async function saveHotkeys(change: Partial<HotkeyConfig>, origin: HotkeySaveOrigin) {
    if (origin === 'settings') settingsError.value = '';
    const previous = { ...hotkeys };
    if (origin === 'topbar') replaceHotkeys({ ...previous, ...change });
    try {
      const config = await setConfig({ preference: { hotkeys: change } });
      options.applyPreference(config.preference);
      if ('startStop' in change) warningMark.value = false;
      if (origin === 'topbar') notify.success(t('newMode.hotkeys.applied'));
    } catch (error) {
      const text = errorText(error);
      if (origin === 'topbar') replaceHotkeys(previous);
      if (mentionsMonitoringDenied(text)) options.requireInputMonitoring?.(true);
      const message = t(saveFailureKey(text, origin));
      if (origin === 'settings') {
        settingsError.value = message;
        settingsErrorSeq.value += 1;
      } else {
        notify.error(message);
      }
    }
  }

  // ---- registration failures ---------------------------------------------------------------------
  function onRegisterFailed(failure: Partial<HotkeyRegisterFailure> | null | undefined) {
    const hotkey = failure?.hotkey ?? '';
    const reason = failure?.reason ?? '';
    if (mentionsMonitoringDenied(reason.trim())) return options.requireInputMonitoring?.(true);
    if (captureMode.value || ui.showSettings || editorOpen.value) return;
    const label = hotkeyLabel(hotkey);
    const key = registerFailureKey(reason);
    const lower = reason.toLowerCase();
    if (sameHotkey(hotkey, hotkeys.startStop) && (lower.includes('already registered') || lower.includes('in use'))) {
      warnedHotkey.value = hotkey;
      warningOpen.value = true;
      return;
    }
    const shown = `${label}\n${key}`;
    const now = Date.now();
    if (shown === lastFailure.text && now - lastFailure.at < repeatedFailureMs) return;
    lastFailure = { text: shown, at: now };
    notify.error(t('errors.hotkeyRegisterFailed', { hotkey: label, reason: t(key) }));
  }
  async function takePendingFailures() {
    for (const failure of await takeHotkeyRegisterFailures()) onRegisterFailed(failure);
  }

  async function detectFnMode() {
    try {
      const mode = await getFunctionKeyMode();
      console.info('[hotkey][fn-mode] mode', mode);
      const platform = String(mode?.platform ?? '').trim().toLowerCase();
      fnMode.value = (platform === 'macos' || platform === 'darwin') && mode?.fKeysAreStandard !== true;
    } catch (error) {
      console.warn('[hotkey][fn-mode] mode detect failed', error);
      fnMode.value = false;
    }
    refreshDisplay();
  }

  // Teardown: timers cleared and the back end's capture mode off.
  function dispose() {
    closeFnHint();
    captureMode.value = false;
    setHotkeyCaptureMode(false).catch(() => undefined);
  }

  return {
    hotkeys,
    startStopDisplay,
    recordNewDisplay,
    replaceHotkeys,
    captureMode,
    setCaptureMode,
    onCaptureInput,
    editorOpen,
    editorField,
    openEditor,
    closeEditor: () => (editorOpen.value = false),
    warningOpen,
    warningLabel: computed(() => hotkeyLabel(warnedHotkey.value)),
    warningMark,
    dismissWarning,
    changeHotkeyFromWarning,
    fnHintOpen,
    fnHintHotkey,
    closeFnHint,
    settingsError,
    settingsErrorSeq,
    saveHotkeys,
    onRegisterFailed,
    takePendingFailures,
    detectFnMode,
    anyOpen: () => editorOpen.value || warningOpen.value || fnHintOpen.value,
    closeAll,
    dispose,
  };
}
