import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watchEffect } from 'vue';
import type { RecordedEvent } from '../bridge';
import { IDBFactory, IDBKeyRange, IDBObjectStore } from 'fake-indexeddb';
import { installHost, type FakeHost, type MemoryStorage } from '../testing/fakeHost';
import {
  newRecording,
  orderSeqKey,
  sessionKeyPrefix,
  sessionsKey,
  streamBatchDelayMs,
  streamBatchEvents,
  useRecordingStore,
  type SavedRecording,
} from './recording';
import { chunkEvents, forgetEventsDatabase, readEvents, storedSessionIds, writeEvents } from './recordingEvents';

let host: FakeHost;
let storage: MemoryStorage;

beforeEach(() => {
  ({ host, storage } = installHost());
  setActivePinia(createPinia());
});
afterEach(async () => {
  // A batch still waiting for its timer, or a database write on its way, would land in the next case.
  const store = useRecordingStore();
  if (store.unsaved) clearTimeout(store.unsaved.timer);
  await store.whenWritten();
  vi.restoreAllMocks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const event = (timeMs: number, extra: Partial<RecordedEvent> = {}): RecordedEvent => ({
  eventType: 'mouse.click',
  ts: `2026-01-01T00:00:00.${String(timeMs).padStart(3, '0')}Z`,
  timeMs,
  coords: { screenX: timeMs, screenY: 1 },
  button: 'left',
  ...extra,
});
const start = (sessionId: string, startedAt = '2026-01-01T00:00:00Z') => ({
  sessionId,
  runId: 1000001,
  startedAt,
  windowRectStart: null,
  windowLabel: null,
  targetHwnd: null,
  targetPid: null,
});
const result = (sessionId: string, eventsCount: number, events?: RecordedEvent[]) => ({
  sessionId,
  status: 'completed',
  stopReason: 'user_stop',
  eventsCount,
  durationMs: 1200,
  endedAt: '2026-01-01T00:00:05Z',
  ...(events ? { events } : {}),
});

const stored = (id: string) => JSON.parse(storage.getItem(sessionKeyPrefix + id) ?? 'null') as SavedRecording;

function record(store: ReturnType<typeof useRecordingStore>, id: string, events = 1) {
  store.applyRecordingStart(start(id));
  for (let i = 0; i < events; i++) store.appendTraceEvent(id, event(i + 1));
  return store.applyRecordingResult(result(id, events));
}

describe('numbering and keeping recordings', () => {
  it('numbers recordings 1, 2, 3 and leaves a gap where one was dropped for having no content', () => {
    const store = useRecordingStore();
    store.init();
    expect(record(store, 'a')).toBe(true);
    expect(record(store, 'b', 0)).toBe(false);
    expect(record(store, 'c')).toBe(true);
    expect(Object.values(store.sessionsById).map((r) => [r.sessionId, r.order])).toEqual([['a', 1], ['c', 3]]);
  });

  it('begins again at 1 after the only recording was dropped for having no content', () => {
    const store = useRecordingStore();
    store.init();
    expect(record(store, 'a', 0)).toBe(false);
    expect(storage.getItem(orderSeqKey)).toBeNull();
    record(store, 'b');
    expect(store.sessionsById.b!.order).toBe(1);
  });

  it('keeps the five highest numbers when a sixth recording starts', () => {
    const store = useRecordingStore();
    store.init();
    for (const id of ['r1', 'r2', 'r3', 'r4', 'r5']) record(store, id);
    store.applyRecordingStart(start('r6'));
    expect(Object.keys(store.sessionsById).sort()).toEqual(['r2', 'r3', 'r4', 'r5', 'r6']);
    expect(JSON.parse(storage.getItem(sessionsKey)!).sort()).toEqual(['r2', 'r3', 'r4', 'r5', 'r6']);
    expect(storage.getItem(sessionKeyPrefix + 'r1')).toBeNull();
  });

  it('numbers stored recordings without a number by start time, past the largest number', () => {
    storage.setItem(
      sessionsKey,
      JSON.stringify({
        x: { sessionId: 'late', startedAt: '2026-01-03T00:00:00Z', events: [] },
        y: { startedAt: '2026-01-02T00:00:00Z', events: [] },
        z: { sessionId: 'numbered', order: 4, startedAt: '2026-01-01T00:00:00Z', events: [] },
        w: { sessionId: 'no-events', order: 9 },
      }),
    );
    const store = useRecordingStore();
    store.init();
    expect(Object.fromEntries(Object.values(store.sessionsById).map((r) => [r.sessionId, r.order]))).toEqual({ late: 6, y: 5, numbered: 4 });
    expect(storage.getItem(orderSeqKey)).toBe('7');
    // Stored again in the layout of one key per recording.
    expect(JSON.parse(storage.getItem(sessionsKey)!).sort()).toEqual(['late', 'numbered', 'y']);
    setActivePinia(createPinia());
    const reloaded = useRecordingStore();
    reloaded.init();
    expect(Object.keys(reloaded.sessionsById).sort()).toEqual(['late', 'numbered', 'y']);
  });

  it('writes the streamed recording in batches, not the others', () => {
    vi.useFakeTimers();
    const store = useRecordingStore();
    store.init();
    record(store, 'old', 3);
    store.applyRecordingStart(start('new'));
    storage.writes = [];
    store.appendTraceEvent('new', event(1));
    store.appendTraceEvent('new', event(2));
    expect(storage.writes).toEqual([]);
    vi.advanceTimersByTime(streamBatchDelayMs);
    expect(storage.writes).toEqual([sessionKeyPrefix + 'new']);
    expect(stored('new').events.map((e) => e.timeMs)).toEqual([1, 2]);
  });

  it('keeps one of two identical events in a row and the same event after another one', () => {
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    for (const e of [event(1), event(1), event(2), event(1)]) store.appendTraceEvent('s', e);
    expect(store.sessionsById.s!.events.map((e) => e.timeMs)).toEqual([1, 2, 1]);
  });

  it('ignores an event of another recording while one is in progress and adopts one while idle', () => {
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('mine'));
    store.appendTraceEvent('other', event(1));
    expect(store.sessionsById.other).toBeUndefined();
    record(store, 'mine');
    store.appendTraceEvent('adopted', event(5, { data: { window_hwnd: 77, window_pid: 0 } }));
    expect(store.status).toBe('Recording');
    expect(store.sessionsById.adopted).toMatchObject({ missingStart: true, targetHwnd: 77, targetPid: null });
  });

  it('keeps the events when the trace result comes after the command answer', async () => {
    const store = useRecordingStore();
    store.init();
    host.answers.set('start_recording', () => ({ sessionId: 's', runId: 1000001, startedAt: '2026-01-01T00:00:00Z', status: 'recording' }));
    host.answers.set('stop_recording', () => ({ ...result('s', 2), runId: 1000001, events: [event(2), event(1)], errorCode: null, hookKeyboardEvents: 1, hookMouseEvents: 1 }));
    await store.start();
    expect(store.status).toBe('Recording');
    await store.stop();
    expect(store.applyRecordingResult(result('s', 2))).toBe(true);
    expect(store.sessionsById.s!.events.map((e) => e.timeMs)).toEqual([1, 2]);
    expect(store.status).toBe('Idle');
  });
});

describe('the identity, content and numbering rules', () => {
  const base = event(7, { key: null, code: null, coords: { screenX: 7, screenY: 1, windowX: null, windowY: null } });
  it.each([
    ['another time stamp text only', 1, { ts: '2026-01-01T00:00:00.007000Z' }],
    ['an empty key where the first had null', 1, { key: '' }],
    ['a missing code where the first had null', 1, { code: undefined }],
    ['window coordinates missing where the first had null', 1, { coords: { screenX: 7, screenY: 1 } }],
    ['other details and modifiers only', 1, { text: 'a', modifiers: { alt: true, ctrl: false, shift: false, meta: false }, data: { window_hwnd: 5 } }],
    ['another button', 2, { button: 'right' }],
    ['another window x', 2, { coords: { screenX: 7, screenY: 1, windowX: 0, windowY: null } }],
    ['another time', 2, { timeMs: 8 }],
  ])('an event after its like with %s leaves %i event(s)', (_what, kept, change) => {
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    store.appendTraceEvent('s', base);
    store.appendTraceEvent('s', { ...base, ...change } as RecordedEvent);
    expect(store.sessionsById.s!.events).toHaveLength(kept);
  });

  it.each([
    ['an empty event list with a positive count', false, { events: [] as RecordedEvent[], eventsCount: 3 }],
    ['no event list and a positive count', true, { eventsCount: 3 }],
    ['no event list and a count of 0', false, { eventsCount: 0 }],
    ['no event list and a count that is not a number', false, { eventsCount: Number.NaN }],
    ['one event and a count of 0', true, { events: [event(1)], eventsCount: 0 }],
  ])('a result with %s keeps the recording: %s', (_what, kept, fields) => {
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    expect(store.applyRecordingResult({ ...result('s', 0), ...fields })).toBe(kept);
    expect('s' in store.sessionsById).toBe(kept);
    expect(store.status).toBe('Idle');
  });

  it.each([
    ['0', 1, '2'],
    ['-4', 1, '2'],
    ['', 1, '2'],
    ['many', 1, '2'],
    ['7', 7, '8'],
  ])('a stored order number %j numbers the first loaded recording %i and stores %s', (seq, order, next) => {
    storage.setItem(orderSeqKey, seq);
    storage.setItem(sessionsKey, JSON.stringify({ s: { sessionId: 's', startedAt: '2026-01-01T00:00:00Z', events: [event(1)] } }));
    const store = useRecordingStore();
    store.init();
    expect(store.sessionsById.s!.order).toBe(order);
    expect(storage.getItem(orderSeqKey)).toBe(next);
  });

  it.each([['0'], ['-4'], ['']])('a stored order number %j numbers a new recording 1', (seq) => {
    storage.setItem(orderSeqKey, seq);
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    expect(store.sessionsById.s!.order).toBe(1);
    expect(storage.getItem(orderSeqKey)).toBe('2');
  });
});

describe('refusals', () => {
  it.each([
    ['recording_not_found', () => undefined, 'missing'],
    ['recording_empty', (s: ReturnType<typeof useRecordingStore>) => s.applyRecordingResult(result('empty', 1)), 'empty'],
    ['recording_not_idle', (s: ReturnType<typeof useRecordingStore>) => record(s, 'busy') && s.applyRecordingStart(start('now')), 'busy'],
  ])('startReplay refuses with %s before any command', async (code, prepare, id) => {
    const store = useRecordingStore();
    store.init();
    prepare(store);
    host.calls = [];
    await expect(store.startReplay(id, {})).rejects.toThrow(code);
    expect(host.commands()).toEqual([]);
  });

  it('start while recording or replaying answers null and sends nothing', async () => {
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    await expect(store.start()).resolves.toBeNull();
    expect(host.commands()).toEqual([]);
  });

  it('a refused start changes nothing', async () => {
    const store = useRecordingStore();
    store.init();
    host.answers.set('start_recording', () => {
      throw 'recording_active';
    });
    await expect(store.start()).rejects.toBe('recording_active');
    expect(store.status).toBe('Idle');
  });

  it.each([
    [{}, 'loop', 1],
    [{ mode: 'fixed', count: 0 }, 'fixed', 1],
    [{ mode: 'fixed', count: 12000 }, 'fixed', 9999],
    [{ mode: 'FIXED', count: 2.6 }, 'loop', 3],
  ])('sends the replay settings %j as %s x %d', async (settings, mode, count) => {
    const store = useRecordingStore();
    store.init();
    record(store, 's', 2);
    host.answers.set('start_recording_replay', () => ({ replayRunId: 2000001 }));
    await store.startReplay('s', settings);
    expect(host.argsOf('start_recording_replay')[0]!.request).toMatchObject({ sessionId: 's', replayMode: mode, replayCount: count, durationMs: 1200 });
    expect(store.status).toBe('Replaying');
  });

  it('removing the recording being replayed returns to idle without a stop command', async () => {
    const store = useRecordingStore();
    store.init();
    record(store, 's');
    host.answers.set('start_recording_replay', () => ({ replayRunId: 2000001 }));
    await store.startReplay('s');
    store.removeSession('s');
    expect(store.status).toBe('Idle');
    expect(host.commands()).toEqual(['start_recording_replay']);
  });
});

describe('the cost of a streamed event', () => {
  // A thousand events a second stream in: what depends on the recording runs once a batch, not once
  // an event, and still sees every event once its batch is written.
  it('wakes what depends on the recording once per batch and keeps every event in order', () => {
    vi.useFakeTimers();
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    const seen: number[] = [];
    const stop = watchEffect(() => seen.push(store.sessionsById.s?.events.length ?? -1), { flush: 'sync' });
    const batches = 3;
    for (let i = 1; i <= batches * streamBatchEvents + 5; i++) store.appendTraceEvent('s', event(i));
    vi.advanceTimersByTime(streamBatchDelayMs);
    stop();
    expect(seen.length).toBeLessThanOrEqual(2 * (batches + 1) + 1);
    expect(seen[seen.length - 1]).toBe(batches * streamBatchEvents + 5);
    const kept = store.sessionsById.s!.events.map((e) => e.timeMs);
    expect(kept).toEqual(Array.from({ length: batches * streamBatchEvents + 5 }, (_, i) => i + 1));
    expect(stored('s').events.map((e) => e.timeMs)).toEqual(kept);
  });
});

type Store = ReturnType<typeof useRecordingStore>;

describe('writing streamed events', () => {
  // Each case streams events into the recording "s" in progress, then does one thing; the stored copy
  // must then hold the events written, and no write of "s" may wait on the timer any more.
  it.each([
    ['a full batch is written at once', streamBatchEvents - 1, (s: Store) => s.appendTraceEvent('s', event(streamBatchEvents)), streamBatchEvents],
    ['the delay writes what waits', 3, () => vi.advanceTimersByTime(streamBatchDelayMs), 3],
    ['the result writes the whole recording', 3, (s: Store) => s.applyRecordingResult(result('s', 3)), 3],
    ['a reload from storage keeps what waited', 3, (s: Store) => s.reloadFromStorage(), 3],
    [
      'an adopted recording writes the one before it',
      3,
      (s: Store) => {
        s.endRecordingState('s');
        s.appendTraceEvent('next', event(9));
      },
      3,
    ],
  ])('%s', (_, streamed, act, written) => {
    vi.useFakeTimers();
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    for (let i = 1; i <= streamed; i++) store.appendTraceEvent('s', event(i));
    expect(stored('s').events).toHaveLength(0);
    act(store);
    expect(stored('s').events.map((e) => e.timeMs)).toEqual(Array.from({ length: written }, (_, i) => i + 1));
    expect(store.sessionsById.s!.events).toHaveLength(written);
    storage.writes = [];
    vi.advanceTimersByTime(streamBatchDelayMs);
    expect(storage.writes).not.toContain(sessionKeyPrefix + 's');
  });
});

describe('a streamed recording that local storage refuses', () => {
  it('is tried again only at its end, and the recording goes on', () => {
    vi.useFakeTimers();
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    const full = vi.spyOn(storage, 'setItem').mockImplementation((key) => {
      storage.writes.push(key);
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    const attempts = () => storage.writes.filter((key) => key === sessionKeyPrefix + 's').length;
    storage.writes = [];
    store.appendTraceEvent('s', event(1));
    vi.advanceTimersByTime(streamBatchDelayMs);
    expect(attempts()).toBe(1);
    for (let i = 2; i <= streamBatchEvents + 1; i++) store.appendTraceEvent('s', event(i));
    vi.advanceTimersByTime(streamBatchDelayMs);
    expect(attempts()).toBe(1);
    full.mockRestore();
    expect(store.applyRecordingResult(result('s', streamBatchEvents + 1))).toBe(true);
    expect(stored('s').events).toHaveLength(streamBatchEvents + 1);
  });
});

describe('a recording that local storage cannot hold whole', () => {
  // Storage that holds values up to `room` characters in all, as the web view's quota does.
  function limitStorage(room: number) {
    const setItem = storage.setItem.bind(storage);
    return vi.spyOn(storage, 'setItem').mockImplementation((key, value) => {
      let used = 0;
      for (let i = 0; i < storage.length; i++) {
        const other = storage.key(i)!;
        if (other !== key) used += other.length + (storage.getItem(other) ?? '').length;
      }
      if (used + key.length + value.length > room) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      setItem(key, value);
    });
  }

  it('is never shown as kept: the user is told once, and the stored copy is its first events, marked incomplete', () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    const single = JSON.stringify(event(1)).length;
    limitStorage(2000 + single * 1500);
    const total = streamBatchEvents * 3;
    for (let i = 1; i <= total; i++) store.appendTraceEvent('s', event(i));
    vi.advanceTimersByTime(streamBatchDelayMs);
    expect(store.notKept).toBeNull();

    expect(store.applyRecordingResult(result('s', total))).toBe(true);
    expect(store.notKeptCount).toBe(1);
    const notice = store.notKept!;
    expect(notice).toMatchObject({ sessionId: 's', order: 1, total });
    expect(notice.kept).toBeGreaterThan(0);
    expect(notice.kept).toBeLessThan(total);
    const copy = stored('s');
    expect(copy.incomplete).toBe(true);
    expect(copy.eventsCount).toBe(total);
    expect(copy.events.map((e) => e.timeMs)).toEqual(Array.from({ length: notice.kept }, (_, i) => i + 1));
    expect(copy.status).toBe('completed');
    expect(store.sessionsById.s!.events).toHaveLength(total);
    expect(store.sessionsById.s!.incomplete).toBe(true);
    expect(warn).toHaveBeenCalledWith('local storage write failed', sessionKeyPrefix + 's', expect.any(DOMException));

    // The trace record of the same end tells nothing new.
    store.applyRecordingResult({ ...result('s', total) });
    expect(store.notKeptCount).toBe(1);

    // After a restart the recording is what was kept, and says so.
    setActivePinia(createPinia());
    const restarted = useRecordingStore();
    restarted.init();
    expect(restarted.sessionsById.s!.incomplete).toBe(true);
    expect(restarted.sessionsById.s!.events).toHaveLength(notice.kept);
  });

  it('a recording kept whole is not marked', () => {
    const store = useRecordingStore();
    store.init();
    expect(record(store, 'a', 3)).toBe(true);
    expect(store.notKept).toBeNull();
    expect(stored('a').incomplete).toBeUndefined();
    setActivePinia(createPinia());
    const restarted = useRecordingStore();
    restarted.init();
    expect(restarted.sessionsById.a!.incomplete).toBe(false);
  });
});

// A bound for a loaded machine, not a measure: the database of the tests clones every event it keeps.
describe('with the events in IndexedDB', { timeout: 60_000 }, () => {
  let factory: IDBFactory;
  beforeEach(() => {
    factory = new IDBFactory();
    vi.stubGlobal('indexedDB', factory);
    vi.stubGlobal('IDBKeyRange', IDBKeyRange);
    forgetEventsDatabase();
  });

  // Local storage with room for 1 MiB (the web view's holds about 5 MiB; a smaller one keeps the case
  // quick), and more events than that.
  const localRoom = 1024 * 1024;
  function limitStorage(room: number) {
    const setItem = storage.setItem.bind(storage);
    return vi.spyOn(storage, 'setItem').mockImplementation((key, value) => {
      let used = 0;
      for (let i = 0; i < storage.length; i++) {
        const other = storage.key(i)!;
        if (other !== key) used += other.length + (storage.getItem(other) ?? '').length;
      }
      if (used + key.length + value.length > room) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      setItem(key, value);
    });
  }
  // A key event as the recorder streams it, with the details that make a real one ~280 characters.
  const typed = (i: number): RecordedEvent => ({
    eventType: i % 2 === 0 ? 'key.down' : 'key.up',
    ts: new Date(Date.UTC(2026, 0, 1) + i).toISOString(),
    timeMs: 1000 + i,
    coords: null,
    button: null,
    key: 'k',
    code: 'vk_4B',
    text: null,
    modifiers: { alt: false, ctrl: false, shift: false, meta: false },
    data: { window_hwnd: 4194305, window_pid: 4242, window_class: 'VeltoE2eBurst', window_title: 'Typed into fast' },
  });
  async function restart() {
    forgetEventsDatabase();
    setActivePinia(createPinia());
    const store = useRecordingStore();
    store.init();
    return store;
  }
  const copyOf = (id: string) => JSON.parse(storage.getItem(sessionKeyPrefix + id) ?? 'null') as SavedRecording & { eventsInDatabase?: number };
  const putEvents = () => {
    let events = 0;
    const put = vi.spyOn(IDBObjectStore.prototype, 'put');
    return {
      put,
      events: () => {
        for (const call of put.mock.calls) events += (call[0] as unknown[]).length;
        put.mockClear();
        return events;
      },
    };
  };

  it('keeps streamed events, more than local storage holds, whole across a restart, with only their count there', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    limitStorage(localRoom);
    const written = putEvents();
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('long'));
    const total = 5 * streamBatchEvents;
    const events = Array.from({ length: total }, (_, i) => typed(i));
    expect(JSON.stringify(events).length).toBeGreaterThan(localRoom);
    for (const e of events) store.appendTraceEvent('long', e);
    // The stop's answer brings the same events again; the trace record of the end brings none.
    expect(store.applyRecordingResult(result('long', total, events))).toBe(true);
    expect(store.applyRecordingResult(result('long', total))).toBe(true);
    await store.whenWritten();
    expect(written.events()).toBe(total);
    expect(store.notKept).toBeNull();
    const copy = copyOf('long');
    expect(copy).toMatchObject({ events: [], eventsInDatabase: total, status: 'completed', eventsCount: total, order: 1 });
    expect(copy.incomplete).toBeUndefined();

    const restarted = await restart();
    expect(restarted.sessionsById.long).toMatchObject({ status: 'completed', incomplete: false, order: 1 });
    // A replay asked for at once waits for the events instead of finding none.
    host.answers.set('start_recording_replay', () => ({ replayRunId: 2000001 }));
    await restarted.startReplay('long', { mode: 'fixed', count: 1 });
    const sent = host.argsOf('start_recording_replay')[0]!.request as { events: RecordedEvent[] };
    expect(sent.events).toHaveLength(total);
    expect(sent.events).toEqual(events);
    expect(restarted.notKeptCount).toBe(0);
  });

  it('writes each streamed event once, in batches smaller than a chunk, and a change part way rewrites from its chunk', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const written = putEvents();
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    const batch = 350;
    const total = 7 * batch; // across two chunk boundaries, neither at a batch's end
    const events = Array.from({ length: total }, (_, i) => typed(i));
    for (let first = 0; first < total; first += batch) {
      for (const e of events.slice(first, first + batch)) store.appendTraceEvent('s', e);
      vi.advanceTimersByTime(streamBatchDelayMs);
      await store.whenWritten();
    }
    expect(written.events()).toBe(total);
    expect(await readEvents('s')).toEqual(events);

    // The stop's answer differs from event 1500 on: the chunks from the one that holds it are
    // written again, and none of the records added to them stays.
    const changed = events.map((e, i) => (i === 1500 ? { ...e, key: 'x' } : e));
    expect(store.applyRecordingResult(result('s', total, changed))).toBe(true);
    await store.whenWritten();
    expect(written.events()).toBe(total + (total - chunkEvents)); // the count goes on from the first
    const restarted = await restart();
    await restarted.whenWritten();
    expect(restarted.sessionsById.s!.events).toEqual(changed);
  });

  it('keeps the five newest recordings with their events, and removes the events of the others', async () => {
    const store = useRecordingStore();
    store.init();
    for (const id of ['r1', 'r2', 'r3', 'r4', 'r5', 'r6']) record(store, id, 3);
    store.removeSession('r4');
    await store.whenWritten();
    forgetEventsDatabase();
    expect((await storedSessionIds()).sort()).toEqual(['r2', 'r3', 'r5', 'r6']);
    const restarted = await restart();
    await restarted.whenWritten();
    expect(Object.keys(restarted.sessionsById).sort()).toEqual(['r2', 'r3', 'r5', 'r6']);
    for (const recording of Object.values(restarted.sessionsById)) expect(recording.events.map((e) => e.timeMs)).toEqual([1, 2, 3]);
  });

  // A user's recordings from before the database, in both layouts local storage had.
  const oldRecording = (id: string, order: number, events: number) => ({
    ...newRecording(id),
    status: 'completed',
    order,
    eventsCount: events,
    events: Array.from({ length: events }, (_, i) => typed(i)),
  });
  const layouts: Array<[string, () => void]> = [
    [
      'one object of all recordings',
      () => storage.setItem(sessionsKey, JSON.stringify({ a: oldRecording('a', 1, 2500), b: oldRecording('b', 2, 3) })),
    ],
    [
      'one key per recording with its events',
      () => {
        storage.setItem(sessionsKey, JSON.stringify(['a', 'b']));
        storage.setItem(sessionKeyPrefix + 'a', JSON.stringify(oldRecording('a', 1, 2500)));
        storage.setItem(sessionKeyPrefix + 'b', JSON.stringify(oldRecording('b', 2, 3)));
      },
    ],
  ];

  it.each(layouts)('moves the events of %s into the database, every one kept', async (_layout, write) => {
    write();
    storage.setItem(orderSeqKey, '3');
    const store = useRecordingStore();
    store.init();
    await store.whenWritten();
    expect(JSON.parse(storage.getItem(sessionsKey)!)).toEqual(['a', 'b']);
    expect(copyOf('a')).toMatchObject({ events: [], eventsInDatabase: 2500, order: 1 });
    expect(copyOf('b')).toMatchObject({ events: [], eventsInDatabase: 3, order: 2 });
    const restarted = await restart();
    await restarted.whenWritten();
    expect(restarted.sessionsById.a!.events).toEqual(oldRecording('a', 1, 2500).events);
    expect(restarted.sessionsById.b!.events).toHaveLength(3);
    restarted.applyRecordingStart(start('c'));
    expect(restarted.sessionsById.c!.order).toBe(3);
  });

  it.each(layouts)('leaves %s readable when the database cannot be opened', async (_layout, write) => {
    write();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(factory, 'open').mockImplementation(() => {
      throw new DOMException('IndexedDB is disabled', 'InvalidStateError');
    });
    const store = useRecordingStore();
    store.init();
    await store.whenWritten();
    expect(warn.mock.calls.map((call) => call[0])).toContain('recording events write failed');
    // Without any database, the next start reads every event from local storage.
    vi.unstubAllGlobals();
    vi.stubGlobal('localStorage', storage);
    vi.stubGlobal('window', { __VELTO_IPC__: host });
    const restarted = await restart();
    expect(restarted.sessionsById.a!.events).toHaveLength(2500);
    expect(restarted.sessionsById.b!.events).toHaveLength(3);
  });

  it('marks a recording whose events the database refused part way, keeps what it holds, and tells the user once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const put = IDBObjectStore.prototype.put;
    // Room for two chunks of events.
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value, key) {
      if (Array.isArray(key) && (key[1] as number) >= 2) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return put.call(this, value, key);
    });
    const store = useRecordingStore();
    store.init();
    store.applyRecordingStart(start('s'));
    const total = 2 * streamBatchEvents + 500;
    for (let i = 0; i < total; i++) store.appendTraceEvent('s', typed(i));
    await store.whenWritten();
    expect(store.notKeptCount).toBe(0);
    store.applyRecordingResult(result('s', total));
    await store.whenWritten();
    expect(store.notKeptCount).toBe(1);
    expect(store.notKept).toEqual({ sessionId: 's', order: 1, kept: 2 * streamBatchEvents, total });
    expect(warn).toHaveBeenCalledWith('recording events write failed', 's', expect.any(DOMException));
    expect(copyOf('s')).toMatchObject({ incomplete: true, eventsCount: total, eventsInDatabase: 2 * streamBatchEvents });
    store.applyRecordingResult(result('s', total));
    await store.whenWritten();
    expect(store.notKeptCount).toBe(1);

    const restarted = await restart();
    await restarted.whenWritten();
    expect(restarted.sessionsById.s!.incomplete).toBe(true);
    expect(restarted.sessionsById.s!.events).toEqual(Array.from({ length: 2 * streamBatchEvents }, (_, i) => typed(i)));
  });

  it('a recording whose events cannot be read is refused for a replay with the cause, and its stored events stay', async () => {
    const store = useRecordingStore();
    store.init();
    record(store, 's', 3);
    await store.whenWritten();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const open = vi.spyOn(factory, 'open').mockImplementation(() => {
      throw new DOMException('IndexedDB is disabled', 'InvalidStateError');
    });
    const restarted = await restart();
    await restarted.whenWritten();
    expect(warn).toHaveBeenCalledWith('recording events read failed', 's', expect.any(DOMException));
    await expect(restarted.startReplay('s')).rejects.toThrow('IndexedDB is disabled');
    restarted.applyRecordingStart(start('t'));
    restarted.applyRecordingResult(result('t', 1, [event(1)]));
    await restarted.whenWritten();
    expect(copyOf('s')).toMatchObject({ events: [], eventsInDatabase: 3 });

    open.mockRestore();
    host.answers.set('start_recording_replay', () => ({ replayRunId: 2000001 }));
    await restarted.startReplay('s');
    expect((host.argsOf('start_recording_replay')[0]!.request as { events: RecordedEvent[] }).events).toHaveLength(3);
  });

  it('marks a recording whose database copy lost events, and tells the user', async () => {
    const store = useRecordingStore();
    store.init();
    record(store, 's', 3);
    await store.whenWritten();
    await writeEvents('s', [event(1)]);
    const restarted = await restart();
    await restarted.whenWritten();
    expect(restarted.notKept).toEqual({ sessionId: 's', order: 1, kept: 1, total: 3 });
    expect(restarted.sessionsById.s!.incomplete).toBe(true);
    expect(copyOf('s')).toMatchObject({ incomplete: true, eventsInDatabase: 1, eventsCount: 3 });
  });
});
