// The page side of Record: starts and stops recordings and replays, follows them through the trace
// records, and keeps the newest five recordings in local storage. Each recording is stored under
// its own key and written only when it changes; the list of kept ids is written when it changes.
// Streamed events are written in batches: a recording written whole for each of its events costs
// the square of its length, and at a thousand events a second the page fell minutes behind.
import { defineStore } from 'pinia';
import { markRaw } from 'vue';
import {
  pushRecordingEvent,
  startRecording,
  startRecordingReplay,
  stopRecording,
  stopRecordingReplay,
  type RecordedEvent,
  type RecordingResult,
  type RecordingSession,
  type RecordingWindowRect,
  type StartRecordingOptions,
} from '../bridge';
import { readJson, readKey, removeKey, writeKey } from './storage';

export const sessionsKey = 'velto-recording-sessions';
export const orderSeqKey = 'velto-recording-order-seq';
export const sessionKeyPrefix = 'velto-recording-session.';
export const keptRecordings = 5;
// A streamed event is written at most this long after it arrived, or at once when this many
// events wait; the recording's end writes it whole.
export const streamBatchDelayMs = 1000;
export const streamBatchEvents = 1000;

export type RecordingStatus = 'Idle' | 'Recording' | 'Replaying';

// A recording as the back end started it, with what its end and the page add. Its status is the
// session's "recording" until the result's own status replaces it.
export interface SavedRecording extends Omit<RecordingSession, 'status'> {
  status: string;
  missingStart: boolean;
  stopReason: string | null;
  errorCode: string | null;
  eventsCount: number | null;
  hookKeyboardEvents: number | null;
  hookMouseEvents: number | null;
  order: number | null;
  // True when local storage could not hold the recording whole: the stored copy keeps only its first
  // events (fewer than `eventsCount`), and a restart loses the rest.
  incomplete?: boolean;
}

// A recording whose end local storage refused: what its stored copy kept of it.
export interface NotKeptNotice {
  sessionId: string;
  order: number | null;
  kept: number;
  total: number;
}

export interface RecordingStart {
  sessionId: string;
  runId: number;
  startedAt: string;
  windowRectStart: RecordingWindowRect | null;
  windowLabel: string | null;
  targetHwnd: number | null;
  targetPid: number | null;
}

export interface RecordingResultRecord {
  sessionId: string;
  status: string;
  stopReason: string;
  eventsCount: number;
  durationMs: number;
  endedAt: string;
  events?: RecordedEvent[];
  errorCode?: string | null;
  hookKeyboardEvents?: number | null;
  hookMouseEvents?: number | null;
}

export interface ReplaySettings {
  mode: 'loop' | 'fixed';
  count: number;
}

export function normalizeReplaySettings(value: unknown): ReplaySettings {
  const record = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  const count = Number(record.count);
  return {
    mode: record.mode === 'fixed' ? 'fixed' : 'loop',
    count: Number.isFinite(count) ? Math.min(9999, Math.max(1, Math.round(count))) : 1,
  };
}

export class RecordingRefusal extends Error {
  constructor(readonly code: 'recording_not_idle' | 'recording_not_found' | 'recording_empty') {
    super(code);
  }
}

const nowIso = () => new Date().toISOString();
const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function newRecording(sessionId: string): SavedRecording {
  return {
    sessionId,
    runId: 0,
    status: 'recording',
    startedAt: nowIso(),
    endedAt: null,
    durationMs: null,
    events: [],
    targetHwnd: null,
    targetPid: null,
    windowRectStart: null,
    windowLabel: null,
    missingStart: false,
    stopReason: null,
    errorCode: null,
    eventsCount: null,
    hookKeyboardEvents: null,
    hookMouseEvents: null,
    order: null,
  };
}

const timeOf = (text: string | null | undefined) => {
  const time = Date.parse(String(text));
  return Number.isFinite(time) ? time : 0;
};

// A numbered recording ranks by its number; one without a number by its start time, which
// outranks every number until it is numbered.
function rank(recording: SavedRecording): number {
  return typeof recording.order === 'number' && Number.isFinite(recording.order) ? recording.order : timeOf(recording.startedAt);
}

function eventOrder(a: RecordedEvent, b: RecordedEvent): number {
  return (a.timeMs ?? 0) - (b.timeMs ?? 0) || timeOf(a.ts) - timeOf(b.ts);
}

// What tells a repeated event apart: nine fields, each missing or null one read as empty text, so
// that a field the back end leaves out and one it sends as null are alike. The time stamp text is
// not among them: a repeat may carry another rendering of the same tick.
export function eventIdentity(event: RecordedEvent): string {
  const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
  const coords = event.coords ?? {};
  return [event.timeMs, event.eventType, event.key, event.code, event.button, coords.screenX, coords.screenY, coords.windowX, coords.windowY]
    .map(text)
    .join('|');
}

function sameEvent(a: RecordedEvent | undefined, b: RecordedEvent): boolean {
  return a !== undefined && eventIdentity(a) === eventIdentity(b);
}

// A result that brings its events decides by them; only one without a list goes by its count, so
// that no recording is kept whose replay would then be refused as empty.
export function resultHasContent(result: Pick<RecordingResultRecord, 'events' | 'eventsCount'>): boolean {
  if (Array.isArray(result.events)) return result.events.length > 0;
  return typeof result.eventsCount === 'number' && Number.isFinite(result.eventsCount) && result.eventsCount > 0;
}

function largestOrder(sessions: Record<string, SavedRecording>): number {
  let highest = 0;
  for (const recording of Object.values(sessions)) {
    if (typeof recording.order === 'number' && Number.isFinite(recording.order)) highest = Math.max(highest, recording.order);
  }
  return highest;
}

function storedOrderSeq(): number | null {
  const text = readKey(orderSeqKey);
  if (text === null) return null;
  // Numbers begin at 1: a stored 0, a negative or an empty text would number a recording 0 or below.
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : null;
}

function asRecording(value: unknown, name: string): SavedRecording | undefined {
  if (typeof value !== 'object' || value === null || !Array.isArray((value as SavedRecording).events)) return undefined;
  const recording = value as SavedRecording;
  const id = typeof recording.sessionId === 'string' ? recording.sessionId : name;
  return { ...recording, sessionId: id, incomplete: recording.incomplete === true };
}

// The stored recordings: the list of ids with one key per recording, or one object of all
// recordings keyed by id (the layout before recordings had keys of their own).
function readStoredRecordings(): Array<[string, unknown]> {
  const index = readJson(sessionsKey);
  if (Array.isArray(index)) {
    return index.filter((id): id is string => typeof id === 'string').map((id) => [id, readJson(sessionKeyPrefix + id)]);
  }
  if (typeof index === 'object' && index !== null) return Object.entries(index);
  return [];
}

export function pruneToKept(sessions: Record<string, SavedRecording>): Record<string, SavedRecording> {
  const entries = Object.entries(sessions);
  if (entries.length <= keptRecordings) return sessions;
  const kept = entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => rank(b.entry[1]) - rank(a.entry[1]) || a.index - b.index)
    .slice(0, keptRecordings);
  return Object.fromEntries(kept.map((item) => item.entry));
}

export const useRecordingStore = defineStore('recording', {
  state: () => ({
    status: 'Idle' as RecordingStatus,
    activeSessionId: null as string | null,
    replayingSessionId: null as string | null,
    sessionsById: {} as Record<string, SavedRecording>,
    // What local storage holds: the ids in the stored list.
    storedIds: [] as string[],
    // The streamed recording with events not yet written, and the timer that writes them.
    unsaved: null as { sessionId: string; events: number; timer: ReturnType<typeof setTimeout> } | null,
    // The streamed recording that local storage refused (it is full): it only grows while it
    // streams, so its batches are not tried again; its end is.
    refusedId: null as string | null,
    // How many events the stored copy of each recording holds, as last written.
    storedEvents: {} as Record<string, number>,
    // The newest recording that could not be kept whole, for the page to tell the user; `notKeptCount`
    // counts such notices so that each one is seen.
    notKept: null as NotKeptNotice | null,
    notKeptCount: 0,
  }),
  actions: {
    load(): Record<string, SavedRecording> {
      const sessions: Record<string, SavedRecording> = {};
      for (const [name, value] of readStoredRecordings()) {
        const recording = asRecording(value, name);
        if (recording) sessions[recording.sessionId] = recording;
      }
      const unnumbered = Object.values(sessions).filter((r) => !(typeof r.order === 'number' && Number.isFinite(r.order)));
      if (unnumbered.length > 0) {
        let next = storedOrderSeq() ?? 1;
        const highest = largestOrder(sessions);
        if (highest > 0 && next <= highest) next = highest + 1;
        unnumbered.sort((a, b) => timeOf(a.startedAt) - timeOf(b.startedAt));
        for (const recording of unnumbered) recording.order = next++;
        writeKey(orderSeqKey, String(next));
      }
      return sessions;
    },
    // Prunes to five and writes the given recordings (and the list of ids when it changed); the ids
    // of those that local storage refused.
    save(changed: string[]): string[] {
      if (this.unsaved && changed.includes(this.unsaved.sessionId)) {
        clearTimeout(this.unsaved.timer);
        this.unsaved = null;
      }
      this.sessionsById = pruneToKept(this.sessionsById);
      const ids = Object.keys(this.sessionsById);
      for (const id of this.storedIds) if (!(id in this.sessionsById)) removeKey(sessionKeyPrefix + id);
      const refused = changed.filter((id) => {
        const recording = this.sessionsById[id];
        if (recording === undefined) return false;
        if (!writeKey(sessionKeyPrefix + id, JSON.stringify(recording))) return true;
        this.storedEvents[id] = recording.events.length;
        return false;
      });
      if (ids.length !== this.storedIds.length || ids.some((id, i) => id !== this.storedIds[i]) || readKey(sessionsKey) === null) {
        writeKey(sessionsKey, JSON.stringify(ids));
      }
      this.storedIds = ids;
      return refused;
    },
    init() {
      const sessions = this.load();
      const layoutIsIndex = Array.isArray(readJson(sessionsKey));
      this.sessionsById = sessions;
      this.storedIds = layoutIsIndex ? Object.keys(sessions) : [];
      if (readKey(sessionsKey) !== null) this.save(layoutIsIndex ? [] : Object.keys(sessions));
    },
    // Writes the streamed events that wait for their batch.
    saveUnsaved() {
      const id = this.unsaved?.sessionId;
      if (id !== undefined && this.save([id]).includes(id)) this.refusedId = id;
    },
    reloadFromStorage() {
      this.saveUnsaved();
      this.init();
      if (this.activeSessionId !== null && !(this.activeSessionId in this.sessionsById)) {
        this.activeSessionId = null;
        if (this.status === 'Recording') this.status = 'Idle';
      }
      if (this.replayingSessionId !== null && !(this.replayingSessionId in this.sessionsById)) {
        this.replayingSessionId = null;
        if (this.status === 'Replaying') this.status = 'Idle';
      }
    },
    assignOrder(recording: SavedRecording) {
      if (recording.order !== null) return;
      const highest = largestOrder(this.sessionsById);
      let order = storedOrderSeq() ?? highest + 1;
      if (order <= highest) order = highest + 1;
      recording.order = order;
      writeKey(orderSeqKey, String(order + 1));
    },
    async start(options?: StartRecordingOptions): Promise<RecordingSession | null> {
      if (this.status !== 'Idle') return null;
      if (readKey(sessionsKey) === null) {
        this.sessionsById = {};
        this.storedIds = [];
        this.activeSessionId = null;
        this.replayingSessionId = null;
        removeKey(orderSeqKey);
      }
      const session = await startRecording(options);
      if (session && typeof session.sessionId === 'string') {
        this.applyRecordingStart({
          sessionId: session.sessionId,
          runId: Number(session.runId ?? 0) || 0,
          startedAt: typeof session.startedAt === 'string' ? session.startedAt : nowIso(),
          windowRectStart: session.windowRectStart ?? null,
          windowLabel: session.windowLabel ?? null,
          targetHwnd: numberOrNull(session.targetHwnd),
          targetPid: numberOrNull(session.targetPid),
        });
      }
      return session;
    },
    applyRecordingStart(start: RecordingStart) {
      if (this.status === 'Recording' && this.activeSessionId !== null && this.activeSessionId !== start.sessionId) return;
      const recording = { ...(this.sessionsById[start.sessionId] ?? newRecording(start.sessionId)) };
      this.assignOrder(recording);
      if (start.runId !== 0) recording.runId = start.runId;
      if (start.startedAt !== '') recording.startedAt = start.startedAt;
      recording.windowRectStart = start.windowRectStart ?? recording.windowRectStart ?? null;
      recording.windowLabel = start.windowLabel ?? recording.windowLabel ?? null;
      recording.targetHwnd = start.targetHwnd ?? recording.targetHwnd ?? null;
      recording.targetPid = start.targetPid ?? recording.targetPid ?? null;
      recording.missingStart = false;
      recording.status = 'recording';
      this.sessionsById[start.sessionId] = recording;
      this.status = 'Recording';
      this.activeSessionId = start.sessionId;
      this.save([start.sessionId]);
    },
    appendTraceEvent(sessionId: string, event: RecordedEvent) {
      if (this.status === 'Recording' && this.activeSessionId !== null && this.activeSessionId !== sessionId) return;
      let recording = this.sessionsById[sessionId];
      if (!recording) {
        recording = { ...newRecording(sessionId), startedAt: event.ts, missingStart: true };
        this.sessionsById[sessionId] = recording;
        recording = this.sessionsById[sessionId]!;
      }
      if (sameEvent(recording.events[recording.events.length - 1], event)) return;
      const data = event.data ?? {};
      if (typeof data.window_hwnd === 'number' && data.window_hwnd > 0) recording.targetHwnd = data.window_hwnd;
      if (typeof data.window_pid === 'number' && data.window_pid > 0) recording.targetPid = data.window_pid;
      recording.events.push(event);
      if (this.status === 'Idle') {
        this.status = 'Recording';
        this.activeSessionId = sessionId;
      }
      if (this.unsaved && this.unsaved.sessionId !== sessionId) this.saveUnsaved();
      if (this.refusedId === sessionId) return;
      this.unsaved ??= markRaw({ sessionId, events: 0, timer: setTimeout(() => this.saveUnsaved(), streamBatchDelayMs) });
      if (++this.unsaved.events >= streamBatchEvents) this.saveUnsaved();
    },
    // Local storage refused the ended recording whole: its stored copy becomes its first events, as
    // many as fit (at most as many as were last stored, which fitted beside the others), marked
    // incomplete, so that after a restart it is never taken for the whole recording. The recording
    // itself stays whole in memory, marked too, and the user is told once.
    keepWhatFits(sessionId: string) {
      const recording = this.sessionsById[sessionId];
      if (!recording) return;
      const total = recording.events.length;
      removeKey(sessionKeyPrefix + sessionId);
      let kept = Math.min(this.storedEvents[sessionId] ?? 0, total);
      for (;;) {
        const copy = { ...recording, events: recording.events.slice(0, kept), eventsCount: total, incomplete: true };
        if (writeKey(sessionKeyPrefix + sessionId, JSON.stringify(copy))) break;
        if (kept === 0) {
          kept = -1;
          break;
        }
        kept = Math.floor(kept / 2);
      }
      // Below 0: not even the recording without its events could be written, and nothing of it
      // survives a restart.
      kept = Math.max(kept, 0);
      this.storedEvents[sessionId] = kept;
      const wasMarked = recording.incomplete === true;
      recording.incomplete = true;
      if (!wasMarked) {
        this.notKept = { sessionId, order: recording.order, kept, total };
        this.notKeptCount += 1;
      }
    },
    endRecordingState(sessionId: string) {
      if (this.activeSessionId === sessionId || this.status === 'Recording') {
        this.status = 'Idle';
        this.activeSessionId = null;
      }
    },
    applyRecordingResult(result: RecordingResultRecord): boolean {
      if (this.refusedId === result.sessionId) this.refusedId = null;
      if (!resultHasContent(result)) {
        delete this.sessionsById[result.sessionId];
        this.endRecordingState(result.sessionId);
        if (Object.keys(this.sessionsById).length === 0) removeKey(orderSeqKey);
        this.save([]);
        return false;
      }
      const recording = {
        ...(this.sessionsById[result.sessionId] ?? {
          ...newRecording(result.sessionId),
          startedAt: result.endedAt !== '' ? result.endedAt : nowIso(),
          missingStart: true,
        }),
      };
      if (Array.isArray(result.events) && result.events.length > 0) recording.events = [...result.events];
      recording.status = result.status;
      recording.endedAt = result.endedAt;
      recording.durationMs = result.durationMs;
      recording.stopReason = result.stopReason ?? null;
      recording.errorCode = result.errorCode ?? null;
      recording.eventsCount = result.eventsCount ?? null;
      recording.hookKeyboardEvents = numberOrNull(result.hookKeyboardEvents);
      recording.hookMouseEvents = numberOrNull(result.hookMouseEvents);
      recording.events = [...recording.events].sort(eventOrder);
      this.sessionsById[result.sessionId] = recording;
      this.endRecordingState(result.sessionId);
      if (this.save([result.sessionId]).includes(result.sessionId)) this.keepWhatFits(result.sessionId);
      return true;
    },
    async stop(): Promise<RecordingResult | null> {
      if (this.status !== 'Recording') return null;
      const result = await stopRecording();
      this.applyRecordingResult({
        sessionId: result.sessionId,
        status: result.status,
        stopReason: result.stopReason,
        eventsCount: result.eventsCount,
        durationMs: result.durationMs,
        endedAt: result.endedAt,
        events: result.events,
        errorCode: result.errorCode,
        hookKeyboardEvents: result.hookKeyboardEvents,
        hookMouseEvents: result.hookMouseEvents,
      });
      return result;
    },
    async pushEvent(event: RecordedEvent) {
      if (this.status !== 'Recording' || this.activeSessionId === null) return;
      try {
        await pushRecordingEvent(event);
      } catch (error) {
        console.warn('push recording event failed', error);
      }
    },
    // The settings may come unchecked; a missing or unknown field is read as its default.
    async startReplay(sessionId: string, settings: Partial<Record<keyof ReplaySettings, unknown>> = {}): Promise<SavedRecording> {
      if (this.status !== 'Idle') throw new RecordingRefusal('recording_not_idle');
      const recording = this.sessionsById[sessionId];
      if (!recording) throw new RecordingRefusal('recording_not_found');
      recording.events = [...recording.events].sort(eventOrder);
      this.save([sessionId]);
      if (recording.events.length === 0) throw new RecordingRefusal('recording_empty');
      const { mode, count } = normalizeReplaySettings(settings);
      await startRecordingReplay({
        sessionId,
        windowRectStart: recording.windowRectStart ?? null,
        windowLabel: recording.windowLabel ?? null,
        targetHwnd: recording.targetHwnd ?? null,
        targetPid: recording.targetPid ?? null,
        durationMs: recording.durationMs ?? null,
        replayMode: mode,
        replayCount: count,
        events: recording.events,
      });
      this.status = 'Replaying';
      this.replayingSessionId = sessionId;
      return recording;
    },
    async stopReplay(source?: string) {
      if (this.status !== 'Replaying') return;
      const stopping = stopRecordingReplay(source);
      this.status = 'Idle';
      this.replayingSessionId = null;
      try {
        await stopping;
      } catch (error) {
        console.warn('stop recording replay failed', error);
      }
    },
    applyReplayResult(sessionId: string) {
      if (this.replayingSessionId !== sessionId) return;
      this.status = 'Idle';
      this.replayingSessionId = null;
    },
    removeSession(sessionId: string) {
      if (sessionId === '') return;
      if (this.status === 'Recording' && this.activeSessionId === sessionId) return;
      delete this.sessionsById[sessionId];
      if (this.activeSessionId === sessionId) this.activeSessionId = null;
      if (this.replayingSessionId === sessionId) {
        this.replayingSessionId = null;
        if (this.status === 'Replaying') this.status = 'Idle';
      }
      if (Object.keys(this.sessionsById).length === 0) removeKey(orderSeqKey);
      this.save([]);
    },
  },
});
