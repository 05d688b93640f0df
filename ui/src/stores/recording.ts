// The page side of Record: starts and stops recordings and replays, follows them through the trace
// records, and keeps the newest five recordings. Each recording is stored under its own key in local
// storage and written only when it changes; the list of kept ids is written when it changes. The
// events themselves go to the web view's IndexedDB (recordingEvents.ts): local storage holds about
// 5 MiB per origin, less than one long recording, so its copy of a recording holds an empty event
// list and `eventsInDatabase`, the number of events stored there. A page without IndexedDB keeps the
// events in local storage as before. Streamed events are written in batches: a recording written
// whole for each of its events costs the square of its length, and at a thousand events a second the
// page fell minutes behind.
import { defineStore } from 'pinia';
import { markRaw, toRaw } from 'vue';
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
import { appendEvents, eventsDatabaseAvailable, readEvents, removeEvents, storedSessionIds, writeEvents } from './recordingEvents';
import { readJson, readKey, removeKey, writeKey } from '../base/storage';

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

// Field by field, as eventIdentity's parts: it runs for every streamed event.
function sameEvent(a: RecordedEvent | undefined, b: RecordedEvent): boolean {
  if (a === undefined) return false;
  const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
  const same = (x: unknown, y: unknown) => x === y || text(x) === text(y);
  const ac = a.coords ?? {};
  const bc = b.coords ?? {};
  return (
    same(a.timeMs, b.timeMs) &&
    same(a.eventType, b.eventType) &&
    same(a.key, b.key) &&
    same(a.code, b.code) &&
    same(a.button, b.button) &&
    same(ac.screenX, bc.screenX) &&
    same(ac.screenY, bc.screenY) &&
    same(ac.windowX, bc.windowX) &&
    same(ac.windowY, bc.windowY)
  );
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
  const copy: SavedRecording & { eventsInDatabase?: unknown } = { ...recording, sessionId: id, incomplete: recording.incomplete === true };
  delete copy.eventsInDatabase;
  return copy;
}

// Recordings whose events are being read from the database, or could not be read, with the number
// of events their stored copy names. Not reactive: the promises are the page's own bookkeeping.
interface EventLoad {
  count: number;
  promise: Promise<void> | null;
  error: unknown;
}

// The database's operations in flight, for `whenWritten`.
const pending = new Set<Promise<unknown>>();
function track<T>(operation: Promise<T>): Promise<T> {
  pending.add(operation);
  const settled = () => pending.delete(operation);
  operation.then(settled, settled);
  return operation;
}

// How many of a stored recording's events are in the database; null when its copy holds them itself.
function eventsInDatabase(value: unknown): number | null {
  const count = (value as { eventsInDatabase?: unknown } | null)?.eventsInDatabase;
  return typeof count === 'number' && Number.isInteger(count) && count >= 0 ? count : null;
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
    // How many of each recording's first events the database holds, or is asked to hold, as they are
    // in memory: a batch writes only what came after them; a change of order sets it back to 0.
    dbEvents: {} as Record<string, number>,
    // How many events the database had confirmed for each recording at its last finished write.
    dbConfirmed: {} as Record<string, number>,
    // How many writes of each recording's events the database has not finished yet.
    dbWriting: markRaw(new Map<string, number>()),
    // Recordings whose stored copy holds their events itself (a layout from before the database, or
    // the page's fallback): that copy stays until the database holds them.
    inlineIds: {} as Record<string, true>,
    loads: markRaw(new Map<string, EventLoad>()),
    migrating: false,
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
      for (const id of new Set([...this.storedIds, ...Object.keys(this.dbEvents)])) if (!(id in this.sessionsById)) this.forget(id);
      const refused = changed.filter((id) => this.sessionsById[id] !== undefined && !this.writeRecording(id));
      // While the one-object layout moves to the database, that object stays the stored list.
      if (this.migrating) {
        this.storedIds = ids;
        return refused;
      }
      if (ids.length !== this.storedIds.length || ids.some((id, i) => id !== this.storedIds[i]) || readKey(sessionsKey) === null) {
        writeKey(sessionsKey, JSON.stringify(ids));
      }
      this.storedIds = ids;
      return refused;
    },
    // Writes one recording; false when local storage refused its copy. With the database, the events
    // that it does not hold yet are sent there; a refusal there arrives later (`eventsRefused`).
    writeRecording(id: string): boolean {
      const recording = this.sessionsById[id]!;
      const load = this.loads.get(id);
      if (load !== undefined) {
        // Its events are not in memory: the stored ones stay as they are.
        return writeKey(sessionKeyPrefix + id, JSON.stringify({ ...recording, events: [], eventsInDatabase: load.count }));
      }
      if (!eventsDatabaseAvailable()) {
        if (!writeKey(sessionKeyPrefix + id, JSON.stringify(recording))) return false;
        this.storedEvents[id] = recording.events.length;
        this.inlineIds[id] = true;
        return true;
      }
      const total = recording.events.length;
      const from = Math.min(this.dbEvents[id] ?? 0, total);
      if (from < total || !(id in this.dbEvents)) {
        this.dbEvents[id] = total;
        // Once every write asked for has landed and none changed since, the database holds exactly
        // the first `from` events, and the new ones are added after them; else the chunks are
        // written again from the one that holds event `from`.
        const writes = this.dbWriting;
        const appending = from > 0 && this.dbConfirmed[id] === from && !writes.has(id);
        writes.set(id, (writes.get(id) ?? 0) + 1);
        const landed = () => {
          const left = (writes.get(id) ?? 1) - 1;
          if (left > 0) writes.set(id, left);
          else writes.delete(id);
        };
        const writing = track((appending ? appendEvents : writeEvents)(id, recording.events, from));
        writing.then(
          () => {
            landed();
            this.eventsWritten(id, total);
          },
          (error: unknown) => {
            landed();
            this.eventsRefused(id, error);
          },
        );
      }
      // A copy that holds the events itself is replaced once the database holds them.
      if (this.inlineIds[id] && (this.dbConfirmed[id] ?? -1) < total) return true;
      return writeKey(sessionKeyPrefix + id, JSON.stringify({ ...recording, events: [], eventsInDatabase: total }));
    },
    eventsWritten(id: string, total: number) {
      const recording = this.sessionsById[id];
      if (recording === undefined) return;
      this.dbConfirmed[id] = total;
      if (this.inlineIds[id] && (this.dbEvents[id] ?? 0) === total) {
        if (writeKey(sessionKeyPrefix + id, JSON.stringify({ ...recording, events: [], eventsInDatabase: total }))) delete this.inlineIds[id];
      }
    },
    // The database refused a recording's events (it is full, or cannot be opened).
    eventsRefused(id: string, error: unknown) {
      console.warn('recording events write failed', id, error);
      // What it holds is what its last finished write left: the next write starts from there.
      this.dbEvents[id] = Math.min(this.dbEvents[id] ?? 0, this.dbConfirmed[id] ?? 0);
      const recording = this.sessionsById[id];
      // A stored copy with its events in it is left as it is: nothing of it is lost.
      if (recording === undefined || this.inlineIds[id]) return;
      // A recording in progress grows with every batch: only its end tries again.
      if (this.status === 'Recording' && this.activeSessionId === id) {
        this.refusedId = id;
        return;
      }
      this.keepWhatFits(id);
    },
    // Forgets a recording that is no longer kept, its stored copy and its events.
    forget(id: string) {
      removeKey(sessionKeyPrefix + id);
      this.loads.delete(id);
      delete this.dbEvents[id];
      delete this.dbConfirmed[id];
      delete this.inlineIds[id];
      delete this.storedEvents[id];
      if (eventsDatabaseAvailable()) {
        track(removeEvents(id)).catch((error: unknown) => console.warn('recording events remove failed', id, error));
      }
    },
    init() {
      const stored = readStoredRecordings();
      const sessions = this.load();
      const layoutIsIndex = Array.isArray(readJson(sessionsKey));
      const before = this.sessionsById;
      const counts = new Map<string, number>();
      for (const [name, value] of stored) {
        const recording = asRecording(value, name);
        const count = eventsInDatabase(value);
        if (recording && sessions[recording.sessionId]) {
          if (count === null) counts.delete(recording.sessionId);
          else counts.set(recording.sessionId, count);
        }
      }
      this.inlineIds = {};
      for (const id of Object.keys(sessions)) {
        if (counts.has(id)) continue;
        this.inlineIds[id] = true;
        delete this.dbEvents[id];
      }
      for (const [id, count] of counts) {
        const known = before[id];
        // Events this page wrote itself, and has in memory, are not read again.
        if (known !== undefined && !this.loads.has(id) && this.dbEvents[id] === count && known.events.length === count) {
          sessions[id]!.events = known.events;
        } else {
          this.readStoredEvents(id, count);
        }
      }
      for (const id of this.loads.keys()) if (!counts.has(id)) this.loads.delete(id);
      this.sessionsById = sessions;
      if (!layoutIsIndex && readKey(sessionsKey) !== null) {
        this.migrateSingleObject();
        return;
      }
      this.storedIds = layoutIsIndex ? Object.keys(sessions) : [];
      if (readKey(sessionsKey) !== null) this.save(Object.keys(this.inlineIds).filter(() => eventsDatabaseAvailable()));
      this.sweepEvents();
    },
    // The layout of one object of all recordings: each goes to the database and its own key, and the
    // object is replaced by the list of ids only once the database holds every one, so that a failure
    // on the way leaves the object as it was.
    migrateSingleObject() {
      const ids = Object.keys(this.sessionsById);
      if (!eventsDatabaseAvailable()) {
        this.storedIds = [];
        this.save(ids);
        return;
      }
      this.migrating = true;
      for (const id of ids) this.dbEvents[id] = this.sessionsById[id]!.events.length;
      const writes = ids.map((id) => track(writeEvents(id, this.sessionsById[id]!.events)));
      track(Promise.all(writes)).then(
        () => {
          this.migrating = false;
          const moved = ids.filter((id) => id in this.sessionsById);
          for (const id of moved) {
            this.dbConfirmed[id] = this.dbEvents[id] ?? 0;
            delete this.inlineIds[id];
          }
          this.storedIds = [];
          this.save(moved);
        },
        (error: unknown) => {
          // The database is no use: each recording gets its own key with its events, as before it.
          console.warn('recording events write failed', error);
          this.migrating = false;
          const old = ids.filter((id) => id in this.sessionsById);
          for (const id of old) this.dbEvents[id] = 0;
          const written = old.filter((id) => writeKey(sessionKeyPrefix + id, JSON.stringify(this.sessionsById[id])));
          if (written.length === old.length) {
            this.storedIds = Object.keys(this.sessionsById);
            writeKey(sessionsKey, JSON.stringify(this.storedIds));
          }
        },
      );
    },
    // Reads a recording's events from the database into memory. A recording whose database copy
    // holds fewer events than its stored copy names lost some (the program ended during a write, or
    // the database was cleared): it is marked so, and the user told.
    readStoredEvents(id: string, count: number) {
      const existing = this.loads.get(id);
      if (existing?.promise) {
        existing.count = count;
        return existing.promise;
      }
      const load: EventLoad = { count, promise: null, error: null };
      this.loads.set(id, load);
      const promise = track(readEvents(id)).then(
        (events) => {
          if (this.loads.get(id) !== load) return;
          this.loads.delete(id);
          const recording = this.sessionsById[id];
          if (recording === undefined) return;
          // Events that came while the stored ones were read follow them.
          const arrived = recording.events;
          recording.events = arrived.length === 0 ? events : [...events, ...arrived];
          this.dbEvents[id] = events.length;
          this.dbConfirmed[id] = events.length;
          if (events.length < load.count) {
            this.storedEvents[id] = events.length;
            this.markNotKept(id, events.length, Math.max(load.count, recording.eventsCount ?? 0));
          }
          if (arrived.length > 0 || events.length < load.count) this.save([id]);
        },
        (error: unknown) => {
          console.warn('recording events read failed', id, error);
          load.error = error;
          load.promise = null;
        },
      );
      load.promise = promise;
      return promise;
    },
    // Waits for the recording's events to be in memory; fails with the read's error when the
    // database cannot give them.
    async loadEvents(id: string): Promise<void> {
      let load = this.loads.get(id);
      if (load === undefined) return;
      await (load.promise ?? this.readStoredEvents(id, load.count));
      load = this.loads.get(id);
      if (load !== undefined) throw load.error instanceof Error ? load.error : new Error(String(load.error));
    },
    // Removes the events of recordings that are no longer kept (the program may have ended between
    // dropping a recording and removing its events).
    sweepEvents() {
      if (!eventsDatabaseAvailable()) return;
      track(storedSessionIds()).then(
        (ids) => {
          for (const id of ids) {
            if (!(id in this.sessionsById)) track(removeEvents(id)).catch((error: unknown) => console.warn('recording events remove failed', id, error));
          }
        },
        (error: unknown) => console.warn('recording events read failed', error),
      );
    },
    // Resolves once every database operation asked for so far has finished.
    async whenWritten(): Promise<void> {
      while (pending.size > 0) await Promise.allSettled([...pending]);
    },
    // Writes the streamed events that wait for their batch.
    saveUnsaved() {
      const id = this.unsaved?.sessionId;
      if (id === undefined) return;
      // The events came in without telling anyone (see appendTraceEvent): a new list tells what
      // depends on them, once for the whole batch.
      const recording = this.sessionsById[id];
      if (recording) recording.events = toRaw(recording.events).slice();
      if (this.save([id]).includes(id)) this.refusedId = id;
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
        this.loads.clear();
        this.sweepEvents();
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
      // A thousand events a second stream in: each is added to the plain list behind the reactive
      // one, so that it costs no dependency tracking or triggering. Nothing shown follows a
      // recording's events one by one; what depends on them is told at each batch's write.
      const raw = toRaw(recording);
      const events = toRaw(raw.events);
      if (sameEvent(events[events.length - 1], event)) return;
      const data = event.data ?? {};
      if (typeof data.window_hwnd === 'number' && data.window_hwnd > 0 && raw.targetHwnd !== data.window_hwnd) recording.targetHwnd = data.window_hwnd;
      if (typeof data.window_pid === 'number' && data.window_pid > 0 && raw.targetPid !== data.window_pid) recording.targetPid = data.window_pid;
      events.push(event);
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
      const inDatabase = this.dbConfirmed[sessionId] ?? 0;
      if (inDatabase > 0) {
        // The database keeps what its last finished write left, the recording's first events.
        const copy = { ...recording, events: [], eventsCount: total, incomplete: true, eventsInDatabase: inDatabase };
        if (writeKey(sessionKeyPrefix + sessionId, JSON.stringify(copy))) {
          this.markNotKept(sessionId, inDatabase, total);
          return;
        }
      }
      removeKey(sessionKeyPrefix + sessionId);
      let kept = Math.min(this.storedEvents[sessionId] ?? total, total);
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
      this.inlineIds[sessionId] = true;
      this.markNotKept(sessionId, kept, total);
    },
    // Marks a recording as not kept whole and tells the user, once.
    markNotKept(sessionId: string, kept: number, total: number) {
      const recording = this.sessionsById[sessionId];
      if (!recording) return;
      const wasMarked = recording.incomplete === true;
      recording.incomplete = true;
      if (!wasMarked) {
        this.notKept = { sessionId, order: recording.order, kept, total };
        this.notKeptCount += 1;
      }
    },
    // Puts the recording's events into event order; the database's copy is written again from the
    // first event that moved.
    sortEvents(sessionId: string) {
      const recording = this.sessionsById[sessionId]!;
      const sorted = [...recording.events].sort(eventOrder);
      const moved = sorted.findIndex((event, i) => event !== recording.events[i]);
      if (moved >= 0) this.dbEvents[sessionId] = Math.min(this.dbEvents[sessionId] ?? 0, moved);
      recording.events = sorted;
    },
    // The result's events replace the streamed ones: the database's copy is kept up to the first
    // event that differs.
    replaceEvents(sessionId: string, events: RecordedEvent[]) {
      const recording = this.sessionsById[sessionId]!;
      const before = recording.events;
      const stored = Math.min(this.dbEvents[sessionId] ?? 0, before.length, events.length);
      let same = 0;
      while (same < stored && JSON.stringify(before[same]) === JSON.stringify(events[same])) same++;
      this.dbEvents[sessionId] = same;
      this.loads.delete(sessionId);
      recording.events = [...events];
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
      recording.status = result.status;
      recording.endedAt = result.endedAt;
      recording.durationMs = result.durationMs;
      recording.stopReason = result.stopReason ?? null;
      recording.errorCode = result.errorCode ?? null;
      recording.eventsCount = result.eventsCount ?? null;
      recording.hookKeyboardEvents = numberOrNull(result.hookKeyboardEvents);
      recording.hookMouseEvents = numberOrNull(result.hookMouseEvents);
      this.sessionsById[result.sessionId] = recording;
      if (Array.isArray(result.events) && result.events.length > 0) this.replaceEvents(result.sessionId, result.events);
      this.sortEvents(result.sessionId);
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
      if (!this.sessionsById[sessionId]) throw new RecordingRefusal('recording_not_found');
      // Its events may still be on their way from the database.
      await this.loadEvents(sessionId);
      if (this.status !== 'Idle') throw new RecordingRefusal('recording_not_idle');
      const recording = this.sessionsById[sessionId];
      if (!recording) throw new RecordingRefusal('recording_not_found');
      this.sortEvents(sessionId);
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
