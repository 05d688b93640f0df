// The records that cross the bridge, as the back end reads and writes them: keys in camelCase (the
// capture and feedback records keep the back end's snake_case keys). An optional field is absent or
// null; the back end reads both as "no value", and some answers write null for it.

export type ClickButton = 'left' | 'right' | 'middle';
export type ThemePreference = 'light' | 'dark' | 'system';
export type LanguagePreference = 'zh-CN' | 'en-US';
export type CloseButtonPreference = 'minimizeToTray' | 'exitApplication';
export type CoordSpace = 'logical' | 'physical';

// ---- Settings --------------------------------------------------------------------------------

export interface HotkeyConfig {
  startStop: string;
  panicStop: string;
  recordNew: string;
  toggleWindow: string;
}

// The click-interval strategy: a fixed interval, or a base with a random jitter around it.
export type StrategyConfig =
  | { id: 'fixed_interval'; params: { intervalMs: number } }
  | { id: 'jitter_interval'; params: { baseMs: number; jitterMs: number } };

// The selector of a top-level window.
export interface WindowGuardSpec {
  hwnd?: number | null;
  pid?: number | null;
  exe: string;
  class?: string | null;
  title?: string | null;
  cacheHwnd?: number | null;
  cachePid?: number | null;
}

// Where a click goes; the variant's name is the outer key, and the one without fields is its name.
export type TargetSpec =
  | 'None'
  | { ScreenPoint: { x: number; y: number; window?: WindowGuardSpec | null } }
  | { WindowRelative: { relX: number; relY: number; window: WindowGuardSpec } };

// The monitor facts of a picked target point.
export interface TargetMeta {
  device?: string | null;
  screenId?: number | null;
  scaleFactor?: number | null;
  coordSpace?: CoordSpace | null;
}

export interface CaptureRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TemplateColorGateConfig {
  enabled?: boolean;
  maxHueDelta?: number;
  minSaturation?: number;
  minValue?: number;
  minCoverage?: number;
}

export interface TemplateMatchConfig {
  threshold?: number;
  colorGate?: TemplateColorGateConfig;
}

export interface TemplateTargetSpec {
  match?: TemplateMatchConfig;
  captureRect?: CaptureRect | null;
}

export interface TemplateVariant {
  // "templates/" and a file name, relative to the application data folder.
  templateRef: string;
  weight?: number | null;
  tags?: string[] | null;
  targetSpec?: TemplateTargetSpec | null;
}

export interface TemplateSet {
  id: string;
  windowTarget?: WindowGuardSpec | null;
  variants?: TemplateVariant[];
}

// Three independent parts: free clicking, a locked static target, a tracked template.
export interface ModeState {
  free?: Record<string, never> | null;
  staticLock?: { target?: TargetSpec | null } | null;
  dynamicTrack?: { templateSetId?: string | null; activeTemplateRef?: string | null } | null;
}

export interface BehaviorConfig {
  intervalMs: number;
  clickButton: ClickButton;
  maxDurationMs?: number | null;
  runtimeLocateThreshold: number;
  runtimeRetryMax: number;
  runtimeRetryBackoffMs: number;
  runtimeFallbackEnabled: boolean;
  runtimeFallbackStages: string[];
  runtimeThresholdFloor: number;
  runtimeVoteEnabled: boolean;
  runtimeVoteRadiusPx: number;
  runtimeVoteMinVotes: number;
  runtimeTrackingEnabled: boolean;
  runtimeTrackingTickMs: number;
  runtimeTrackingLocalRadiusPx: number;
  runtimeTrackingFallbackAfterMiss: number;
  runtimeTrackingMaxDurationMs?: number | null;
  runtimeClickCooldownMs: number;
  runtimeHitDedupGridPx: number;
  strategy: StrategyConfig;
  templateSets?: TemplateSet[];
  modeState?: ModeState | null;
  targetMeta?: TargetMeta | null;
  intentId?: string | null;
}

export interface PreferenceConfig {
  theme: ThemePreference;
  language: LanguagePreference;
  closeButtonBehavior: CloseButtonPreference;
  hotkeys: HotkeyConfig;
}

// The whole settings document, as get_config and set_config answer it.
export interface AppConfig {
  behavior: BehaviorConfig;
  preference: PreferenceConfig;
}

// A set_config update: only the fields given change. The update is itself the argument object.
export type PartialBehaviorConfig = Partial<Omit<BehaviorConfig, 'strategy'>> & { strategy?: Partial<StrategyConfig> };
export type PartialPreferenceConfig = Partial<Omit<PreferenceConfig, 'hotkeys'>> & { hotkeys?: Partial<HotkeyConfig> };
export type ConfigUpdate = {
  behavior?: PartialBehaviorConfig;
  preference?: PartialPreferenceConfig;
};

// ---- Clicking and hotkeys ----------------------------------------------------------------------

export type ClickStatus = 'Idle' | 'Running' | 'Stopped' | 'Error';

// The answer of the click commands; `reason` is the stop reason code ("max_duration", ...).
export interface ClickStatusReply {
  status: ClickStatus;
  reason?: string | null;
}

export interface HotkeyRegisterFailure {
  hotkey: string;
  reason: string;
}

export interface FunctionKeyMode {
  platform: string;
  fKeysAreStandard?: boolean | null;
}

// ---- Templates ---------------------------------------------------------------------------------

export interface CaptureTemplateInput {
  rect: CaptureRect;
  imageRef?: string | null;
  name?: string | null;
}

// The stored template: its reference (for the settings), its file path and its size in pixels.
export interface CapturedTemplate {
  template_ref: string;
  template_path: string;
  template_w: number;
  template_h: number;
}

// ---- Recording and replay ----------------------------------------------------------------------

export interface RecordedCoords {
  windowX?: number | null;
  windowY?: number | null;
  screenX?: number | null;
  screenY?: number | null;
}

export interface RecordedModifiers {
  alt: boolean;
  ctrl: boolean;
  shift: boolean;
  meta: boolean;
}

// One recorded input event; `timeMs` orders the events and spaces them in a replay.
export interface RecordedEvent {
  eventType: 'mouse.down' | 'mouse.click' | 'mouse.move' | 'key.down' | 'key.up' | 'text.input' | string;
  ts: string;
  timeMs: number;
  coords?: RecordedCoords | null;
  button?: ClickButton | null;
  key?: string | null;
  code?: string | null;
  text?: string | null;
  modifiers?: RecordedModifiers | null;
  // The source, the event's window and raw values; a free object.
  data?: Record<string, unknown> | null;
}

export interface RecordingWindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface StartRecordingOptions {
  windowRectStart?: RecordingWindowRect | null;
  windowLabel?: string | null;
  targetHwnd?: number | null;
}

export interface RecordingSession {
  sessionId: string;
  runId: number;
  status: 'recording';
  startedAt: string;
  endedAt: string | null;
  durationMs: number | null;
  events: RecordedEvent[];
  targetHwnd: number | null;
  targetPid: number | null;
  windowRectStart: RecordingWindowRect | null;
  windowLabel: string | null;
}

export interface RecordingResult {
  sessionId: string;
  runId: number;
  status: 'completed' | 'failed';
  stopReason: string;
  eventsCount: number;
  durationMs: number;
  endedAt: string;
  events: RecordedEvent[];
  errorCode: string | null;
  hookKeyboardEvents: number | null;
  hookMouseEvents: number | null;
}

export interface RecordingReplayRequest {
  sessionId: string;
  windowRectStart?: RecordingWindowRect | null;
  windowLabel?: string | null;
  targetHwnd?: number | null;
  targetPid?: number | null;
  replayMode?: 'loop' | 'fixed' | null;
  replayCount?: number | null;
  durationMs?: number | null;
  events?: RecordedEvent[];
}

export interface ReplayStarted {
  replayRunId: number;
}

// ---- Updates and feedback ----------------------------------------------------------------------

export interface UpdateCheckResult {
  available: boolean;
  version: string | null;
  notes: string | null;
}

// The failure of an update command as the update wrappers give it: always a code.
export interface UpdateError {
  error_code: string;
}

// What the "updater.payload" event carries; each step sends some of these keys.
export interface UpdaterPayload {
  version?: string;
  notes?: string | null;
  progress?: number | null;
  downloaded_bytes?: number;
  content_length?: number | null;
  downloaded_ready?: true;
  error_code?: string;
}

export interface FeedbackProperties {
  os?: string | null;
  os_version?: string | null;
  app_version?: string | null;
  ip?: string | null;
  distinct_id?: string | null;
  anonymous_id?: string | null;
}

export interface FeedbackPayload {
  message: string;
  email: string;
  name?: string | null;
  properties: FeedbackProperties;
}
