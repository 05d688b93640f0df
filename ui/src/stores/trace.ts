// The page's memory of the back end's trace records: the records of this page's life, the state of
// the current find-and-click run, and the records of the newest runs kept across restarts.
import { defineStore } from 'pinia';
import { markRaw } from 'vue';
import { readJson, writeKey } from '../base/storage';

export interface TraceEvent {
  ts?: string;
  run_id?: number;
  session_id?: string | null;
  event: string;
  step_id?: string | null;
  payload?: Record<string, unknown> | null;
  severity?: string;
}

export type RuntimeStatus = 'Idle' | 'Running' | 'Completed' | 'Aborted' | 'Failed';

export interface RuntimeState {
  status: RuntimeStatus;
  run_id?: number;
  current_step?: string | null;
  retry_count: number;
  stop_reason?: string;
  logs: TraceEvent[];
}

export const traceRunsKey = 'velto-trace-runs';
export const keptRuns = 3;
// Bounds of what the page holds: records of this page's life, and records per kept run. Older
// records are dropped first; the run state is kept apart, so dropping never changes it.
export const maxLogRecords = 2000;
export const maxRunRecords = 2000;
// The record lists are kept raw, out of Vue's reactivity: no page draws them, and dropping the
// oldest record of a full reactive list of 2,000 goes through a trap for every record it moves.
// That cost ~10 ms a record, more than a tracking run's hundred records a second leave, so the
// records, and the start/stop hotkey's event behind them, reached the page later and later.
const rawList = (records: TraceEvent[] = []) => markRaw(records);
const rawRuns = (runs: RunMap) => {
  for (const key of Object.keys(runs)) rawList(runs[key]!);
  return markRaw(runs);
};

type RunMap = Record<string, TraceEvent[]>;
type Projection = Omit<RuntimeState, 'logs'>;

const finalStatuses = new Set(['Completed', 'Aborted', 'Failed']);

// The next projection after one record; records outside the "runtime." family change nothing.
export function projectRecord(state: Projection, record: TraceEvent): Projection {
  const payload = record.payload ?? {};
  switch (record.event) {
    case 'runtime.invoke':
      return { status: 'Running', run_id: record.run_id, retry_count: 0 };
    case 'runtime.step': {
      const retry = payload.retry_count;
      return { ...state, current_step: record.step_id ?? null, retry_count: retry === undefined || retry === null ? 0 : Number(retry) };
    }
    case 'runtime.result': {
      const status = payload.status;
      if (typeof status !== 'string' || !finalStatuses.has(status)) return state;
      const next: Projection = { ...state, status: status as RuntimeStatus };
      if (typeof payload.stop_reason === 'string') next.stop_reason = payload.stop_reason;
      return next;
    }
    default:
      return state;
  }
}

export function templateKeyOf(record: TraceEvent): string | undefined {
  if (record.event !== 'runtime.invoke') return undefined;
  const id = record.payload?.template_id;
  if (typeof id !== 'string' || id.trim() === '') return undefined;
  return `template:${id.trim()}`;
}

function runTemplateKey(records: TraceEvent[]): string | undefined {
  for (const record of records) {
    const key = templateKeyOf(record);
    if (key) return key;
  }
  return undefined;
}

function runTime(key: string, records: unknown): number {
  if (Array.isArray(records) && records.length > 0) {
    const time = Date.parse(String((records[0] as TraceEvent)?.ts));
    if (Number.isFinite(time)) return time;
  }
  const asNumber = Number(key);
  return Number.isFinite(asNumber) ? asNumber : 0;
}

// Keys in ascending numeric order: the order in which ties are broken.
function orderedKeys(runs: Record<string, unknown>): string[] {
  return Object.keys(runs).sort((a, b) => Number(a) - Number(b) || (a < b ? -1 : a > b ? 1 : 0));
}

// Keeps the newest `keptRuns` runs (by their first record's time); drops anything that is no list.
export function pruneRuns(runs: Record<string, unknown>): RunMap {
  const lists = orderedKeys(runs).filter((key) => Array.isArray(runs[key]));
  if (lists.length <= keptRuns) return runs as RunMap;
  const keep = lists
    .map((key, index) => ({ key, index, time: runTime(key, runs[key]) }))
    .sort((a, b) => b.time - a.time || a.index - b.index)
    .slice(0, keptRuns)
    .map((entry) => entry.key);
  const pruned: RunMap = {};
  for (const key of keep) pruned[key] = runs[key] as TraceEvent[];
  return pruned;
}

export function loadRuns(): RunMap {
  const stored = readJson(traceRunsKey);
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return {};
  const lists: RunMap = {};
  for (const [key, value] of Object.entries(stored)) if (Array.isArray(value)) lists[key] = value as TraceEvent[];
  return pruneRuns(lists);
}

export const useTraceStore = defineStore('trace', {
  state: () => ({
    logs: rawList(),
    runs: rawRuns(loadRuns()),
    runKeyMap: {} as Record<string, string>,
    projection: { status: 'Idle', retry_count: 0 } as Projection,
  }),
  getters: {
    runtimeState(state): RuntimeState {
      return { ...state.projection, logs: state.logs };
    },
  },
  actions: {
    addTraceEvent(record: TraceEvent, options: { persist?: boolean } = {}) {
      this.projection = projectRecord(this.projection, record);
      this.logs.push(record);
      if (this.logs.length > maxLogRecords) this.logs.splice(0, this.logs.length - maxLogRecords);
      if (options.persist === false) return;

      const runNumber = String(record.run_id);
      let key: string | undefined = this.runKeyMap[runNumber];
      if (key === undefined && record.event === 'runtime.invoke') {
        const template = templateKeyOf(record);
        key = (template && orderedKeys(this.runs).find((k) => runTemplateKey(this.runs[k] ?? []) === template)) || runNumber;
        this.runKeyMap[runNumber] = key;
        if (this.runs[key] !== undefined) this.runs[key] = rawList();
      }
      key ??= runNumber;
      const list = (this.runs[key] ??= rawList());
      list.push(record);
      // The first record names the run's template and time; the ones after it go first.
      if (list.length > maxRunRecords) list.splice(1, list.length - maxRunRecords);
      if (record.event === 'runtime.result') delete this.runKeyMap[runNumber];
      this.runs = rawRuns(pruneRuns(this.runs));
      if (record.event === 'runtime.result') writeKey(traceRunsKey, JSON.stringify(this.runs));
    },
    clearLogs() {
      this.logs = rawList();
      this.projection = { status: 'Idle', retry_count: 0 };
    },
  },
});
