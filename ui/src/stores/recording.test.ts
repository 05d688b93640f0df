import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecordedEvent } from '../bridge';
import { installHost, type FakeHost, type MemoryStorage } from '../testing/fakeHost';
import {
  orderSeqKey,
  sessionKeyPrefix,
  sessionsKey,
  streamBatchDelayMs,
  streamBatchEvents,
  useRecordingStore,
  type SavedRecording,
} from './recording';

let host: FakeHost;
let storage: MemoryStorage;

beforeEach(() => {
  ({ host, storage } = installHost());
  setActivePinia(createPinia());
});
afterEach(() => {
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
