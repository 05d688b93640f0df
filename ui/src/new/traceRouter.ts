// Where each trace record of the back end goes: the trace store, the recording store, the UI store.
import { readRecordingResult, readRecordingStart, type RecordedEvent } from '../bridge';
import type { useRecordingStore } from '../stores/recording';
import type { TraceEvent, useTraceStore } from '../stores/trace';
import type { useNewUiStore } from '../stores/newUi';

export interface TraceTargets {
  trace: Pick<ReturnType<typeof useTraceStore>, 'addTraceEvent'>;
  recording: Pick<ReturnType<typeof useRecordingStore>, 'applyRecordingStart' | 'appendTraceEvent' | 'applyRecordingResult' | 'applyReplayResult'>;
  ui: Pick<ReturnType<typeof useNewUiStore>, 'onRecordingResult' | 'onReplayResult' | 'onRuntimeResult'>;
  tooShort: () => void;
}

export function routeTrace(record: TraceEvent | null | undefined, to: TraceTargets): void {
  if (!record || record.payload === undefined || record.payload === null) return;
  const payload = record.payload;
  const sessionId = typeof payload.session_id === 'string' ? payload.session_id : null;
  switch (record.event) {
    case 'recording.start': {
      to.trace.addTraceEvent(record);
      const start = readRecordingStart(payload);
      if (start.sessionId !== null) {
        to.recording.applyRecordingStart({
          sessionId: start.sessionId,
          runId: start.runId ?? 0,
          startedAt: start.startedAt ?? new Date().toISOString(),
          windowRectStart: start.windowRectStart,
          windowLabel: start.windowLabel,
          targetHwnd: start.targetHwnd,
          targetPid: start.targetPid,
        });
      }
      return;
    }
    case 'recording.event':
      if (sessionId !== null && payload.event !== undefined && payload.event !== null) {
        to.recording.appendTraceEvent(sessionId, payload.event as RecordedEvent);
      }
      return;
    case 'recording.result': {
      to.trace.addTraceEvent(record);
      const result = readRecordingResult(payload);
      if (result.sessionId !== null) {
        const kept = to.recording.applyRecordingResult({
          sessionId: result.sessionId,
          status: result.status ?? 'completed',
          stopReason: result.stopReason ?? '',
          eventsCount: result.eventsCount ?? 0,
          durationMs: result.durationMs ?? 0,
          endedAt: result.endedAt ?? '',
        });
        if (!kept) to.tooShort();
      }
      to.ui.onRecordingResult(payload);
      return;
    }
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
