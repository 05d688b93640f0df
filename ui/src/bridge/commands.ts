// The command bridge: the one module of the pages that spells the back end's command names. One
// wrapper per command, in lower camel case; each builds the argument object and returns the call.
import { invoke, listen, type UnlistenFn } from './core';

export interface UpdateCallResult<T = unknown> {
  ok: boolean;
  value?: T;
  error?: { error_code: string };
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

async function updateCall<T>(call: Promise<T>, withValue: boolean): Promise<UpdateCallResult<T>> {
  try {
    const value = await call;
    return withValue ? { ok: true, value } : { ok: true };
  } catch (error) {
    return { ok: false, error: { error_code: readErrorCode(error) } };
  }
}

export interface CaptureRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const takeHotkeyRegisterFailures = () => invoke('take_hotkey_register_failures');
export const setHotkeyCaptureMode = (enabled: boolean) => invoke('set_hotkey_capture_mode', { enabled });
export const submitFeedback = async (payload: unknown): Promise<void> => {
  await invoke('submit_feedback', { payload });
};
export const getOsVersion = () => invoke<string | null>('get_os_version');
export const getInstallChannel = () => invoke<string | null>('get_install_channel');
export const getPlatform = () => invoke<string>('get_platform');
export const getFunctionKeyMode = () => invoke('get_function_key_mode');
export const openExternalUrl = (url: string) => invoke('open_external_url', { url });
export const openScreenRecordingSettings = () => invoke('open_screen_recording_settings');
export const checkScreenRecordingPermission = () => invoke<boolean>('check_screen_recording_permission');
export const openAccessibilitySettings = () => invoke('open_accessibility_settings');
export const openInputMonitoringSettings = () => invoke('open_input_monitoring_settings');
export const checkAccessibilityPermission = () => invoke<boolean>('check_accessibility_permission');
export const checkInputMonitoringPermission = () => invoke<boolean>('check_input_monitoring_permission');
export const minimizeToTray = () => invoke('minimize_to_tray');
export const exitApp = () => invoke('exit_app');
export const getConfig = () => invoke('get_config');
export const startClickUnlimited = () => invoke('start_click_unlimited');
export const stopClick = (source?: string | null) => invoke('stop_click', optional('source', source));
export const checkUpdate = () => updateCall(invoke('check_update'), true);
export const downloadUpdate = () => updateCall(invoke('download_update'), false);
export const setAutoUpdateEnabled = (enabled: boolean) => updateCall(invoke('set_auto_update_enabled', { enabled }), false);
export const setUpdaterEndpoints = (endpoints?: string | null) =>
  updateCall(invoke('set_updater_endpoints', optional('endpoints', endpoints)), false);
export const downloadAndInstall = () => updateCall(invoke('download_and_install'), false);
export const setConfig = (update: { behavior?: unknown; preference?: unknown }) =>
  invoke('set_config', update as Record<string, unknown>);
export const getWindowGuardForPoint = (x: number, y: number) => invoke('get_window_guard_for_point', { x, y });
export const setTargetSpec = (spec: unknown, meta: unknown) => invoke('set_target_spec', { spec, meta });
export const showFxCaptureOverlay = () => invoke('show_fx_capture_overlay');
export const hideFxCaptureOverlay = () => invoke('hide_fx_capture_overlay');
export const submitFxCaptureRect = (rect: CaptureRect, imageRef: string) =>
  invoke('submit_fx_capture_rect', { rect, imageRef });
export const runRuntimeTask = (taskInput: string) => invoke('run_runtime_task', { taskInput });
export const stopRuntimeTask = (source?: string | null) => invoke('stop_runtime_task', optional('source', source));
export const captureTemplate = (input: { rect: CaptureRect; imageRef: string }) => invoke('capture_template', { input });
export const deleteTemplate = (templateRef: string) => invoke('delete_template', { templateRef });
export const startRecording = (options?: unknown) => invoke('start_recording', optional('options', options));
export const pushRecordingEvent = (event: unknown) => invoke('push_recording_event', { event });
export const stopRecording = () => invoke('stop_recording');
export const startRecordingReplay = (request: unknown) => invoke('start_recording_replay', { request });
export const stopRecordingReplay = (source?: string | null) =>
  invoke('stop_recording_replay', optional('source', source));

// Calls back with the update status word, only when the payload is present and not empty.
export function onUpdaterStatus(callback: (status: string) => void): Promise<UnlistenFn> {
  return listen<string>('updater.status', (event) => {
    if (event.payload !== undefined && event.payload !== null && event.payload !== '') callback(event.payload);
  });
}

// Calls back with the progress and result object, only when the payload is present.
export function onUpdaterPayload(callback: (payload: unknown) => void): Promise<UnlistenFn> {
  return listen('updater.payload', (event) => {
    if (event.payload !== undefined && event.payload !== null) callback(event.payload);
  });
}
