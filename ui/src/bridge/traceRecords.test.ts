// The start and result records read in either spelling: the trace's snake_case and an answer's
// camelCase give the same fields, and a field of the wrong type counts as missing.
import { describe, expect, it } from 'vitest';
import { readRecordingResult, readRecordingStart, readRunEnd, readRuntimeResult } from './traceRecords';

const rect = { x: 10, y: 20, width: 300, height: 200 };

describe('the trace record reader', () => {
  it.each([
    ['the trace', { session_id: 's1', status: 'completed', stop_reason: 'user_stop', events_count: 5, duration_ms: 4000, ended_at: '2026-01-01T00:00:04Z' }],
    ['an answer', { sessionId: 's1', status: 'completed', stopReason: 'user_stop', eventsCount: 5, durationMs: 4000, endedAt: '2026-01-01T00:00:04Z' }],
  ])('reads a recording result as %s spells it', (_spelling, payload) => {
    expect(readRecordingResult(payload)).toEqual({
      sessionId: 's1', status: 'completed', stopReason: 'user_stop', eventsCount: 5, durationMs: 4000, endedAt: '2026-01-01T00:00:04Z',
    });
  });

  it.each([
    ['the trace', { session_id: 's2', run_id: 7, started_at: '2026-01-01T00:00:00Z', window_rect_start: rect, window_label: 'main', target_hwnd: 4194305, target_pid: 812 }],
    ['an answer', { sessionId: 's2', runId: 7, startedAt: '2026-01-01T00:00:00Z', windowRectStart: rect, windowLabel: 'main', targetHwnd: 4194305, targetPid: 812 }],
  ])('reads a recording start as %s spells it', (_spelling, payload) => {
    expect(readRecordingStart(payload)).toEqual({
      sessionId: 's2', runId: 7, startedAt: '2026-01-01T00:00:00Z', windowRectStart: rect, windowLabel: 'main', targetHwnd: 4194305, targetPid: 812,
    });
  });

  it.each([
    ['the trace', { status: 'Aborted', stop_reason: 'user_stop', latency_ms: 812.5 }],
    ['an answer', { status: 'Aborted', stopReason: 'user_stop', latencyMs: 812.5 }],
  ])('reads a Find & Click result as %s spells it', (_spelling, payload) => {
    expect(readRuntimeResult(payload)).toEqual({ status: 'Aborted', stopReason: 'user_stop', latencyMs: 812.5 });
  });

  it.each([
    ['nothing', undefined],
    ['null', null],
    ['an empty record', {}],
    ['fields of the wrong type', { session_id: 3, status: 1, stop_reason: false, events_count: '5', duration_ms: '4000', ended_at: 9 }],
    ['numbers that are no measure', { events_count: Number.NaN, duration_ms: Number.POSITIVE_INFINITY }],
    ['explicit nulls in both spellings', { session_id: null, sessionId: null, duration_ms: null, durationMs: null }],
  ])('reads %s as missing fields', (_what, payload) => {
    expect(readRecordingResult(payload)).toEqual({ sessionId: null, status: null, stopReason: null, eventsCount: null, durationMs: null, endedAt: null });
    expect(readRecordingStart(payload)).toMatchObject({ sessionId: null, runId: null, windowRectStart: null, windowLabel: null });
  });

  it.each([
    ['the trace spelling wins when both are there', { stop_reason: 'user_stop', stopReason: 'hotkey' }, 'user_stop'],
    ['a null in the trace spelling gives way to the answer spelling', { stop_reason: null, stopReason: 'hotkey' }, 'hotkey'],
  ])('%s', (_what, payload, reason) => {
    expect(readRunEnd(payload).stopReason).toBe(reason);
  });
});
