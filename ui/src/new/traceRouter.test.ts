// Where the trace router sends each kind of trace record: the trace store, the recording store, the
// UI store, and the warnings it gives.
import { describe, expect, it, vi } from 'vitest';
import type { TraceEvent } from '../stores/trace';
import { routeTrace, type TraceTargets } from './traceRouter';

function targets(kept = true) {
  return {
    trace: { addTraceEvent: vi.fn() },
    recording: {
      applyRecordingStart: vi.fn(),
      appendTraceEvent: vi.fn(),
      applyRecordingResult: vi.fn(() => kept),
      applyReplayResult: vi.fn(),
    },
    ui: { onRecordingResult: vi.fn(), onReplayResult: vi.fn(), onRuntimeResult: vi.fn() },
    tooShort: vi.fn(),
  } satisfies TraceTargets;
}

const record = (event: string, payload: Record<string, unknown> | null): TraceEvent => ({ event, run_id: 1, payload });

describe('the trace router', () => {
  it.each([
    ['recording.replay_step', { event_type: 'mouse.move', status: 'ok' }, 0],
    ['recording.replay_step', { event_type: 'mouse.move', status: 'failed' }, 1],
    ['recording.replay_step', { event_type: 'key.down' }, 1],
    ['recording.event', { session_id: 's', event: { eventType: 'key.down' } }, 0],
    ['runtime.step', {}, 1],
    ['runtime.step', null, 0],
  ])('sends %s %j to the trace store %d times', (event, payload, times) => {
    const to = targets();
    routeTrace(record(event, payload), to);
    expect(to.trace.addTraceEvent).toHaveBeenCalledTimes(times);
  });

  it('fills a recording start with the defaults the store expects', () => {
    const to = targets();
    routeTrace(record('recording.start', { session_id: 's', target_hwnd: 'x', target_pid: 12, started_at: '2026-01-01T00:00:00Z' }), to);
    expect(to.recording.applyRecordingStart).toHaveBeenCalledWith({
      sessionId: 's', runId: 0, startedAt: '2026-01-01T00:00:00Z', windowRectStart: null, windowLabel: null, targetHwnd: null, targetPid: 12,
    });
  });

  it('warns about a recording without events and still hands the result to the UI store', () => {
    const to = targets(false);
    routeTrace(record('recording.result', { session_id: 's', events_count: 0 }), to);
    expect(to.recording.applyRecordingResult).toHaveBeenCalledWith({ sessionId: 's', status: 'completed', stopReason: '', eventsCount: 0, durationMs: 0, endedAt: '' });
    expect(to.tooShort).toHaveBeenCalledTimes(1);
    expect(to.ui.onRecordingResult).toHaveBeenCalledTimes(1);
  });

  it('hands a finished Find & Click run to the UI store', () => {
    const to = targets();
    routeTrace(record('runtime.result', { status: 'Completed' }), to);
    expect(to.ui.onRuntimeResult).toHaveBeenCalledWith({ status: 'Completed' });
  });
});
