// Where each trace record of the back end goes: the trace store, the recording store, the UI store.
import type { RecordedEvent } from '../bridge';
import type { useRecordingStore } from '../stores/recording';
import type { TraceEvent, useTraceStore } from '../stores/trace';
import type { useNewUiStore } from '../stores/newUi';

export interface TraceTargets {
  trace: Pick<ReturnType<typeof useTraceStore>, 'addTraceEvent'>;
  recording: Pick<ReturnType<typeof useRecordingStore>, 'applyRecordingStart' | 'appendTraceEvent' | 'applyRecordingResult' | 'applyReplayResult'>;
  ui: Pick<ReturnType<typeof useNewUiStore>, 'onRecordingResult' | 'onReplayResult' | 'onRuntimeResult'>;
  tooShort: () => void;
}

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const numOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function routeTrace(record: TraceEvent | null | undefined, to: TraceTargets): void {
  if (!record || record.payload === undefined || record.payload === null) return;
  const payload = record.payload;
  const sessionId = typeof payload.session_id === 'string' ? payload.session_id : null;
  switch (record.event) {
    case 'recording.start':
      to.trace.addTraceEvent(record);
      if (sessionId !== null) {
        to.recording.applyRecordingStart({
          sessionId,
          runId: num(payload.run_id, 0),
          startedAt: text(payload.started_at, new Date().toISOString()),
          windowRectStart: (payload.window_rect_start as never) ?? null,
          windowLabel: (payload.window_label as string | null | undefined) ?? null,
          targetHwnd: numOrNull(payload.target_hwnd),
          targetPid: numOrNull(payload.target_pid),
        });
      }
      return;
    case 'recording.event':
      if (sessionId !== null && payload.event !== undefined && payload.event !== null) {
        to.recording.appendTraceEvent(sessionId, payload.event as RecordedEvent);
      }
      return;
    case 'recording.result':
      to.trace.addTraceEvent(record);
      if (sessionId !== null) {
        const kept = to.recording.applyRecordingResult({
          sessionId,
          status: text(payload.status, 'completed'),
          stopReason: text(payload.stop_reason, ''),
          eventsCount: num(payload.events_count, 0),
          durationMs: num(payload.duration_ms, 0),
          endedAt: text(payload.ended_at, ''),
        });
        if (!kept) to.tooShort();
      }
      to.ui.onRecordingResult(payload);
      return;
    case 'recording.replay_step':
      if (payload.event_type === 'mouse.move' && payload.status !== 'failed') return;
      to.trace.addTraceEvent(record);
      return;
    case 'recording.replay_result':
      to.trace.addTraceEvent(record);
      if (sessionId !== null) {
        to.recording.applyReplayResult(sessionId);
        to.ui.onReplayResult(payload);
      }
      return;
    default:
      to.trace.addTraceEvent(record);
      if (record.event === 'runtime.result') to.ui.onRuntimeResult(payload);
  }
}
