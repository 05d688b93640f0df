// The payloads of the back end's start and result records, read in this one place. The back end
// writes the same record in camelCase in a command's answer (`durationMs` in stop_recording's) and
// in snake_case in its trace ("duration_ms" in "recording.result"): each field is read in either
// spelling, the trace's first, and a field of the wrong type counts as missing (null).
import type { RecordingWindowRect } from './records';

export type Payload = Record<string, unknown> | null | undefined;

const camelCase = (snake: string) => snake.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());

function field(payload: Payload, snake: string): unknown {
  if (!payload) return undefined;
  return payload[snake] ?? payload[camelCase(snake)];
}
function text(payload: Payload, snake: string): string | null {
  const value = field(payload, snake);
  return typeof value === 'string' ? value : null;
}
function finite(payload: Payload, snake: string): number | null {
  const value = field(payload, snake);
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// How a recording, a replay or a Find & Click run ended.
export interface RunEnd {
  status: string | null;
  stopReason: string | null;
}

export interface RecordingStartFields {
  sessionId: string | null;
  runId: number | null;
  startedAt: string | null;
  // Handed on as the back end wrote them.
  windowRectStart: RecordingWindowRect | null;
  windowLabel: string | null;
  targetHwnd: number | null;
  targetPid: number | null;
}

export interface RecordingResultFields extends RunEnd {
  sessionId: string | null;
  eventsCount: number | null;
  durationMs: number | null;
  endedAt: string | null;
}

export interface RuntimeResultFields extends RunEnd {
  latencyMs: number | null;
}

export const readRunEnd = (payload: Payload): RunEnd => ({ status: text(payload, 'status'), stopReason: text(payload, 'stop_reason') });

export function readRecordingStart(payload: Payload): RecordingStartFields {
  return {
    sessionId: text(payload, 'session_id'),
    runId: finite(payload, 'run_id'),
    startedAt: text(payload, 'started_at'),
    windowRectStart: (field(payload, 'window_rect_start') as RecordingWindowRect | null | undefined) ?? null,
    windowLabel: (field(payload, 'window_label') as string | null | undefined) ?? null,
    targetHwnd: finite(payload, 'target_hwnd'),
    targetPid: finite(payload, 'target_pid'),
  };
}

export function readRecordingResult(payload: Payload): RecordingResultFields {
  return {
    ...readRunEnd(payload),
    sessionId: text(payload, 'session_id'),
    eventsCount: finite(payload, 'events_count'),
    durationMs: finite(payload, 'duration_ms'),
    endedAt: text(payload, 'ended_at'),
  };
}

export const readRuntimeResult = (payload: Payload): RuntimeResultFields => ({ ...readRunEnd(payload), latencyMs: finite(payload, 'latency_ms') });
