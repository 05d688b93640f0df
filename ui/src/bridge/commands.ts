// The command bridge: the one module of the pages that spells the back end's command names. One
// wrapper per command, in lower camel case; each builds the argument object and returns the call.
import { invoke, listen, type UnlistenFn } from './core';
import type {
  AppConfig,
  CapturedTemplate,
  CaptureRect,
  CaptureTemplateInput,
  ClickStatusReply,
  ConfigUpdate,
  FeedbackPayload,
  FunctionKeyMode,
  HotkeyRegisterFailure,
  RecordedEvent,
  RecordingReplayRequest,
  RecordingResult,
  RecordingSession,
  ReplayStarted,
  StartRecordingOptions,
  TargetMeta,
  TargetSpec,
  UpdateCheckResult,
  UpdateError,
  UpdaterPayload,
  WindowGuardSpec,
} from './records';

// What the update wrappers resolve with: they never fail.
export interface UpdateCallResult<T = never> {
  ok: boolean;
  value?: T;
  error?: UpdateError;
}

// Optional arguments are left out when the caller gives no value, null or an empty text.
function optional(key: string, value: unknown): Record<string, unknown> {
  return value === undefined || value === null || value === '' ? {} : { [key]: value };
}

function hasField(value: unknown, field: string): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && field in value;
}

// The error code of any command failure: `error_code`, else `errorCode`, else "unknown".
export function readErrorCode(error: unknown): string {
  for (const field of ['error_code', 'errorCode']) {
    if (hasField(error, field)) {
      const code = error[field];
      return code === undefined || code === null ? 'unknown' : String(code);
    }
  }
  return 'unknown';
}

function updateCall<T>(call: Promise<T>, withValue: true): Promise<UpdateCallResult<T>>;
function updateCall(call: Promise<unknown>, withValue: false): Promise<UpdateCallResult>;
async function updateCall<T>(call: Promise<T>, withValue: boolean): Promise<UpdateCallResult<T>> {
  try {
    const value = await call;
    return withValue ? { ok: true, value } : { ok: true };
  } catch (error) {
    return { ok: false, error: { error_code: readErrorCode(error) } };
  }
}

export const takeHotkeyRegisterFailures = () => invoke<HotkeyRegisterFailure[]>('take_hotkey_register_failures');
export const setHotkeyCaptureMode = (enabled: boolean) => invoke<null>('set_hotkey_capture_mode', { enabled });
export const submitFeedback = async (payload: FeedbackPayload): Promise<void> => {
  await invoke<null>('submit_feedback', { payload });
};
export const getOsVersion = () => invoke<string | null>('get_os_version');
export const getInstallChannel = () => invoke<string | null>('get_install_channel');
export const getPlatform = () => invoke<string>('get_platform');
export const getFunctionKeyMode = () => invoke<FunctionKeyMode>('get_function_key_mode');
export const openExternalUrl = (url: string) => invoke<null>('open_external_url', { url });
export const openScreenRecordingSettings = () => invoke<null>('open_screen_recording_settings');
export const checkScreenRecordingPermission = () => invoke<boolean>('check_screen_recording_permission');
export const openAccessibilitySettings = () => invoke<null>('open_accessibility_settings');
export const openInputMonitoringSettings = () => invoke<null>('open_input_monitoring_settings');
export const checkAccessibilityPermission = () => invoke<boolean>('check_accessibility_permission');
export const checkInputMonitoringPermission = () => invoke<boolean>('check_input_monitoring_permission');
export const minimizeToTray = () => invoke<null>('minimize_to_tray');
export const exitApp = () => invoke<null>('exit_app');
export const getConfig = () => invoke<AppConfig>('get_config');
export const startClickUnlimited = () => invoke<ClickStatusReply>('start_click_unlimited');
export const stopClick = (source?: string | null) => invoke<ClickStatusReply>('stop_click', optional('source', source));
export const checkUpdate = () => updateCall(invoke<UpdateCheckResult>('check_update'), true);
export const downloadUpdate = () => updateCall(invoke<null>('download_update'), false);
export const setAutoUpdateEnabled = (enabled: boolean) =>
  updateCall(invoke<null>('set_auto_update_enabled', { enabled }), false);
export const setUpdaterEndpoints = (endpoints?: string | null) =>
  updateCall(invoke<null>('set_updater_endpoints', optional('endpoints', endpoints)), false);
export const downloadAndInstall = () => updateCall(invoke<null>('download_and_install'), false);
export const setConfig = (update: ConfigUpdate) => invoke<AppConfig>('set_config', update);
export const getWindowGuardForPoint = (x: number, y: number) =>
  invoke<WindowGuardSpec | null>('get_window_guard_for_point', { x, y });
export const setTargetSpec = (spec: TargetSpec, meta: TargetMeta | null) =>
  invoke<null>('set_target_spec', { spec, meta });
export const showFxCaptureOverlay = () => invoke<null>('show_fx_capture_overlay');
export const hideFxCaptureOverlay = () => invoke<null>('hide_fx_capture_overlay');
export const clearFxOverlay = () => invoke<null>('clear_fx_overlay');
export const submitFxCaptureRect = (rect: CaptureRect, imageRef?: string | null) =>
  invoke<null>('submit_fx_capture_rect', { rect, ...optional('imageRef', imageRef) });
export const runRuntimeTask = (taskInput: string) => invoke<null>('run_runtime_task', { taskInput });
export const stopRuntimeTask = (source?: string | null) =>
  invoke<null>('stop_runtime_task', optional('source', source));
export const captureTemplate = (input: CaptureTemplateInput) => invoke<CapturedTemplate>('capture_template', { input });
export const deleteTemplate = (templateRef: string) => invoke<null>('delete_template', { templateRef });
export const startRecording = (options?: StartRecordingOptions | null) =>
  invoke<RecordingSession>('start_recording', optional('options', options));
export const pushRecordingEvent = (event: RecordedEvent) => invoke<null>('push_recording_event', { event });
export const stopRecording = () => invoke<RecordingResult>('stop_recording');
export const startRecordingReplay = (request: RecordingReplayRequest) =>
  invoke<ReplayStarted>('start_recording_replay', { request });
export const stopRecordingReplay = (source?: string | null) =>
  invoke<null>('stop_recording_replay', optional('source', source));

// Calls back with the update status word, only when the payload is present and not empty.
export function onUpdaterStatus(callback: (status: string) => void): Promise<UnlistenFn> {
  return listen<string>('updater.status', (event) => {
    if (event.payload !== undefined && event.payload !== null && event.payload !== '') callback(event.payload);
  });
}

// Calls back with the progress and result object, only when the payload is present.
export function onUpdaterPayload(callback: (payload: UpdaterPayload) => void): Promise<UnlistenFn> {
  return listen<UpdaterPayload | null>('updater.payload', (event) => {
    if (event.payload !== undefined && event.payload !== null) callback(event.payload);
  });
}
