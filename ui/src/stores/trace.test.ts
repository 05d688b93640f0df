import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watchEffect } from 'vue';
import { installHost, type MemoryStorage } from '../testing/fakeHost';
import { maxLogRecords, maxRunRecords, traceRunsKey, useTraceStore, type TraceEvent } from './trace';

let storage: MemoryStorage;

beforeEach(() => {
  ({ storage } = installHost());
  setActivePinia(createPinia());
});
afterEach(() => vi.unstubAllGlobals());

const rec = (event: string, run_id: number, extra: Partial<TraceEvent> = {}): TraceEvent => ({
  ts: `2026-01-01T00:00:${String(run_id % 60).padStart(2, '0')}Z`,
  run_id,
  event,
  step_id: null,
  payload: {},
  ...extra,
});
const invoke = (run: number, template?: string, ts?: string) =>
  rec('runtime.invoke', run, { payload: template === undefined ? {} : { template_id: template }, ...(ts ? { ts } : {}) });
const result = (run: number, status: string, stop_reason?: string) =>
  rec('runtime.result', run, { payload: { status, ...(stop_reason ? { stop_reason } : {}) } });

describe('the run state projected from the trace records', () => {
  it.each<[string, TraceEvent[], Record<string, unknown>]>([
    ['nothing received', [], { status: 'Idle', retry_count: 0 }],
    ['an invoke', [invoke(4)], { status: 'Running', run_id: 4, retry_count: 0 }],
    ['a step with a retry count', [invoke(4), rec('runtime.step', 4, { step_id: 'locate', payload: { retry_count: 2 } })], { status: 'Running', run_id: 4, current_step: 'locate', retry_count: 2 }],
    ['a step without a retry count', [invoke(4), rec('runtime.step', 4, { step_id: 's', payload: { retry_count: 2 } }), rec('runtime.step', 4, { step_id: 't' })], { status: 'Running', run_id: 4, current_step: 't', retry_count: 0 }],
    ['a retried result', [invoke(4), result(4, 'Retried')], { status: 'Running', run_id: 4, retry_count: 0 }],
    ['a final result', [invoke(4), result(4, 'Aborted', 'user_stop')], { status: 'Aborted', run_id: 4, retry_count: 0, stop_reason: 'user_stop' }],
    ['a new invoke after a result', [invoke(4), result(4, 'Failed', 'x'), invoke(5)], { status: 'Running', run_id: 5, retry_count: 0 }],
    ['records of other families', [invoke(4), rec('recording.start', 1000001), rec('tool.call', 9)], { status: 'Running', run_id: 4, retry_count: 0 }],
  ])('after %s', (_name, records, expected) => {
    const store = useTraceStore();
    for (const record of records) store.addTraceEvent(record);
    const { logs, ...state } = store.runtimeState;
    expect(state).toEqual(expected);
    expect(logs).toHaveLength(records.length);
  });

  it('keeps its state when old records are dropped from the bounded log', () => {
    const store = useTraceStore();
    store.addTraceEvent(invoke(1));
    store.addTraceEvent(rec('runtime.step', 1, { step_id: 'locate', payload: { retry_count: 3 } }));
    for (let i = 0; i < maxLogRecords + 5; i++) store.addTraceEvent(rec('tool.call', 1), { persist: false });
    expect(store.logs).toHaveLength(maxLogRecords);
    expect(store.runtimeState).toMatchObject({ status: 'Running', run_id: 1, current_step: 'locate', retry_count: 3 });
    store.clearLogs();
    expect(store.runtimeState.status).toBe('Idle');
  });

  // A tracking run sends a hundred records a second for as long as it runs: dropping the oldest of
  // a full list through Vue's reactivity cost a trap per record moved, and the page fell behind.
  it('wakes nothing that reads the record lists when a record joins full ones', () => {
    const store = useTraceStore();
    store.addTraceEvent(invoke(1, 'a'));
    for (let i = 0; i < maxLogRecords + 5; i++) store.addTraceEvent(rec('runtime.step', 1, { step_id: String(i) }));
    let reads = 0;
    const stop = watchEffect(
      () => {
        reads += 1;
        for (const record of store.logs) void record.step_id;
        for (const record of store.runs['1'] ?? []) void record.step_id;
      },
      { flush: 'sync' },
    );
    for (let i = 0; i < 100; i++) store.addTraceEvent(rec('runtime.step', 1, { step_id: `late ${i}` }));
    stop();
    expect(reads).toBe(1);
    expect(store.logs).toHaveLength(maxLogRecords);
    expect(store.logs.at(-1)!.step_id).toBe('late 99');
    expect(store.runs['1']).toHaveLength(maxRunRecords);
    expect(store.runs['1']!.at(-1)!.step_id).toBe('late 99');
  });
});

describe('the kept runs', () => {
  it('keep a later run of the same template under the first run key, and a blank template under its own', () => {
    const store = useTraceStore();
    store.addTraceEvent(invoke(1, ' logo '));
    store.addTraceEvent(result(1, 'Completed'));
    store.addTraceEvent(invoke(2, 'logo'));
    store.addTraceEvent(rec('runtime.step', 2));
    store.addTraceEvent(invoke(3, '  '));
    expect(Object.keys(store.runs)).toEqual(['1', '3']);
    expect(store.runs['1']!.map((r) => [r.event, r.run_id])).toEqual([['runtime.invoke', 2], ['runtime.step', 2]]);
  });

  it('write storage only when a run ends, and keep the three newest runs at once', () => {
    const store = useTraceStore();
    store.addTraceEvent(invoke(1, 'a', '2026-01-01T00:00:01Z'));
    store.addTraceEvent(invoke(2, 'b', '2026-01-01T00:00:02Z'));
    store.addTraceEvent(invoke(3, 'c', '2026-01-01T00:00:03Z'));
    expect(storage.writes).toEqual([]);
    store.addTraceEvent(invoke(4, 'd', '2026-01-01T00:00:04Z'));
    expect(Object.keys(store.runs).sort()).toEqual(['2', '3', '4']);
    store.addTraceEvent(result(4, 'Completed'));
    expect(storage.writes).toEqual([traceRunsKey]);
    expect(Object.keys(JSON.parse(storage.getItem(traceRunsKey)!)).sort()).toEqual(['2', '3', '4']);
  });

  it('load the stored runs: lists only, the three newest, an undated run ranked by its key', () => {
    storage.setItem(
      traceRunsKey,
      JSON.stringify({
        9: [{ event: 'runtime.invoke', run_id: 9, ts: 'no date' }],
        1: [invoke(1, 'a', '2026-01-01T00:00:01Z')],
        2: [invoke(2, 'b', '2026-01-01T00:00:02Z')],
        3: [invoke(3, 'c', '2026-01-01T00:00:03Z')],
        broken: { event: 'x' },
      }),
    );
    expect(Object.keys(useTraceStore().runs).sort()).toEqual(['1', '2', '3']);
  });

  it.each(['not json', '[1,2]', '"text"'])('load nothing from a stored %j', (stored) => {
    storage.setItem(traceRunsKey, stored);
    expect(useTraceStore().runs).toEqual({});
  });

  it('after a restart replace a stored run of the same number', () => {
    storage.setItem(traceRunsKey, JSON.stringify({ 1: [invoke(1, 'old'), result(1, 'Completed')] }));
    const store = useTraceStore();
    store.addTraceEvent(invoke(1, 'new'));
    expect(store.runs['1']).toHaveLength(1);
    expect(store.runs['1']![0]!.payload).toEqual({ template_id: 'new' });
  });

  it('bound the records of one run, keeping its first record', () => {
    const store = useTraceStore();
    store.addTraceEvent(invoke(7, 'a'));
    for (let i = 0; i < maxRunRecords + 10; i++) store.addTraceEvent(rec('runtime.step', 7, { step_id: String(i) }));
    expect(store.runs['7']).toHaveLength(maxRunRecords);
    expect(store.runs['7']![0]!.event).toBe('runtime.invoke');
    expect(store.runs['7']!.at(-1)!.step_id).toBe(String(maxRunRecords + 9));
  });

  it('let a recording run push a find-and-click run out', () => {
    const store = useTraceStore();
    store.addTraceEvent(invoke(1, 'a', '2026-01-01T00:00:01Z'));
    store.addTraceEvent(invoke(2, 'b', '2026-01-01T00:00:02Z'));
    store.addTraceEvent(invoke(3, 'c', '2026-01-01T00:00:03Z'));
    store.addTraceEvent(rec('recording.start', 1000001, { ts: '2026-01-01T00:00:09Z' }));
    expect(Object.keys(store.runs).sort()).toEqual(['1000001', '2', '3']);
  });
});
