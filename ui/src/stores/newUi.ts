// The main page's interaction state: the active skill, the phase of the primary action, the open
// panels, and the Find & Click targets (their state and actions come from findTargets.ts). Its
// `toggleMainAction` is what the main button and the Start/Stop hotkey both call.
import { defineStore } from 'pinia';
import {
  checkInputMonitoringPermission,
  getConfig,
  runRuntimeTask,
  runtimeTaskInput,
  setConfig,
  setTargetSpec,
  startClickUnlimited,
  stopClick,
  stopRuntimeTask,
  readRecordingResult,
  readRunEnd,
  readRuntimeResult,
  type RunEnd,
} from '../bridge';
import { endReasonFor, nextRunId, recordId, skillName, trackEvent, type EndReason } from '../analytics';
import { actionErrorOf, errorCodeOf } from './errorCode';
import { defaultSetId } from './findFlow';
import { findTargetActions, findTargetState } from './findTargets';
import { normalizeReplaySettings, useRecordingStore } from './recording';
import { readJson, readKey, writeKey } from '../base/storage';

import { skills, type Phase, type Skill, type Trigger } from './skills';

export { skills, type Phase, type Skill, type Trigger };
export const skillKey = 'velto-new-skill';
export const modeKey = 'velto-tolvane-mode';
export const replaySettingsKey = 'velto-replay-settings';

// The panels the status line's buttons open, and close again when pressed once more.
type PanelToggle = 'showAutoClickSettings' | 'showSelectRecording' | 'showReplaySettings' | 'showTargetAccuracy';

export type UsageRunType = 'auto_click' | 'record' | 'replay' | 'find_click';
// The run that the usage events "run_start" and "run_end" bracket.
export interface UsageRun {
  run_id: string;
  run_type: UsageRunType;
  started_at: number;
}

const endReasonOf = (end: RunEnd) => endReasonFor(end.status ?? '', end.stopReason);
const modeOfSkill = (skill: Skill) => (skill === 'find-click' ? 'dynamic_track' : 'free');
const ignore = () => undefined;

export const useNewUiStore = defineStore('newUi', {
  state: () => ({
    activeSkill: 'auto-click' as Skill,
    phase: 'idle' as Phase,
    mainActionBusy: false,
    lastMainActionTrigger: 'user' as Trigger,
    skillMenuOpen: false,
    showSettings: false,
    showFeedback: false,
    showAutoClickSettings: false,
    showSelectRecording: false,
    showReplaySettings: false,
    showTargetAccuracy: false,
    showFindPreview: false,
    startStopHotkey: 'F8',
    findPreviewVersion: 0,
    selectedRecordingId: null as string | null,
    replaySettings: normalizeReplaySettings(readJson(replaySettingsKey)),
    closeButtonBehavior: 'minimizeToTray' as string,
    ...findTargetState(),
    needsScreenRecordingPermission: false,
    screenRecordingHintVersion: 0,
    needsAccessibilityPermission: false,
    accessibilityHintVersion: 0,
    lastActionError: null as string | null,
    usageRun: null as UsageRun | null,
    // Find & Click internals.
    savedTrackingEnabled: null as boolean | null,
    // While a run start waits for its answer: the start is under way, and the result of a run that
    // ended in the instant it was accepted, kept until the answer comes.
    findClickStarting: false,
    earlyRuntimeResult: null as Record<string, unknown> | null,
  }),
  getters: {
    isRunning(state): boolean {
      if (state.activeSkill === 'record') return useRecordingStore().status !== 'Idle';
      return state.phase === 'running';
    },
    // A panel, dialog or the skill menu of the store's own is open; the strip is grown for it and
    // a hotkey's prompt gives way to it.
    anyPanelOpen(state): boolean {
      return (
        state.skillMenuOpen ||
        state.showSettings ||
        state.showFeedback ||
        state.showTargetAccuracy ||
        state.showAutoClickSettings ||
        state.showSelectRecording ||
        state.showReplaySettings ||
        state.showFindPreview
      );
    },
  },
  actions: {
    ...findTargetActions,
    closeAllPanels() {
      this.showSettings = false;
      this.showFeedback = false;
      this.showAutoClickSettings = false;
      this.showSelectRecording = false;
      this.showReplaySettings = false;
      this.showTargetAccuracy = false;
    },
    toggleSkillMenu() {
      if (this.skillMenuOpen) {
        this.skillMenuOpen = false;
        return;
      }
      this.closeAllPanels();
      this.skillMenuOpen = true;
      trackEvent('overlay_open', { overlay: 'skill_palette' });
    },
    closeSkillMenu() {
      this.skillMenuOpen = false;
    },
    openSettings() {
      this.showPanelAlone('showSettings', 'settings');
    },
    closeSettings() {
      this.showSettings = false;
    },
    openFeedback() {
      this.showPanelAlone('showFeedback', 'feedback');
    },
    closeFeedback() {
      this.showFeedback = false;
    },
    // Shows one panel alone: the others and the skill menu close, and the opening is counted under
    // `overlay` when it has a name there.
    showPanelAlone(flag: 'showSettings' | 'showFeedback' | PanelToggle, overlay?: string) {
      this.closeAllPanels();
      this[flag] = true;
      if (overlay) trackEvent('overlay_open', { overlay });
      this.skillMenuOpen = false;
    },
    togglePanel(flag: PanelToggle) {
      if (this[flag]) {
        this[flag] = false;
        this.skillMenuOpen = false;
        return;
      }
      this.showPanelAlone(flag, { showAutoClickSettings: 'auto_click_params', showSelectRecording: 'record_picker' }[flag as string]);
    },
    openAutoClickSettings() {
      this.togglePanel('showAutoClickSettings');
    },
    openSelectRecording() {
      this.togglePanel('showSelectRecording');
    },
    openReplaySettings() {
      this.togglePanel('showReplaySettings');
    },
    closeAutoClickSettings() {
      this.showAutoClickSettings = false;
    },
    closeSelectRecording() {
      this.showSelectRecording = false;
    },
    closeReplaySettings() {
      this.showReplaySettings = false;
    },
    closeTargetAccuracy() {
      this.showTargetAccuracy = false;
    },
    async openTargetAccuracy() {
      if (!this.showTargetAccuracy) await this.readAccuracyBack();
      this.togglePanel('showTargetAccuracy');
    },
    setFindPreviewOpen(open: boolean) {
      this.showFindPreview = open;
    },
    bumpFindPreview() {
      this.findPreviewVersion += 1;
    },
    setSelectedRecordingId(id: string | null) {
      this.selectedRecordingId = id;
    },
    setReplayMode(mode: string) {
      this.replaySettings = normalizeReplaySettings({ ...this.replaySettings, mode });
      writeKey(replaySettingsKey, JSON.stringify(this.replaySettings));
    },
    setReplayCount(count: number) {
      this.replaySettings = normalizeReplaySettings({ ...this.replaySettings, count });
      writeKey(replaySettingsKey, JSON.stringify(this.replaySettings));
    },
    setStartStopHotkey(text: string) {
      this.startStopHotkey = (text ?? '').trim() || 'F8';
    },
    setCloseButtonBehavior(value: string) {
      this.closeButtonBehavior = value;
    },
    clearScreenRecordingHint() {
      this.needsScreenRecordingPermission = false;
    },
    clearAccessibilityHint() {
      this.needsAccessibilityPermission = false;
    },
    clearActionError() {
      this.lastActionError = null;
    },
    raiseAccessibilityHint() {
      this.needsAccessibilityPermission = true;
      this.accessibilityHintVersion += 1;
    },

    // ---- skills ---------------------------------------------------------------------------------
    setSkill(skill: Skill) {
      if (this.isRunning && skill !== this.activeSkill) return;
      if (skill === this.activeSkill) {
        this.skillMenuOpen = false;
        return;
      }
      const previous = this.activeSkill;
      this.activeSkill = skill;
      trackEvent('skill_switch', { from_skill: skillName(previous), to_skill: skillName(skill), source: 'palette' });
      writeKey(skillKey, skill);
      this.skillMenuOpen = false;
      this.showReplaySettings = false;
      this.phase = 'idle';
      if (previous === 'find-click') {
        this.captureAddsTarget = false;
        stopRuntimeTask('skill-switch').catch(ignore);
        this.restoreTracking().catch(ignore);
      }
      this.hasTarget = skill === 'find-click' ? this.findTargets.length > 0 : false;
      writeKey(modeKey, modeOfSkill(skill));
      if (skill === 'find-click') {
        const last = this.findTargets[this.findTargets.length - 1];
        setConfig({
          behavior: { modeState: { dynamicTrack: { templateSetId: defaultSetId, activeTemplateRef: last ? last.ref : null } } },
        }).catch(ignore);
      }
    },
    initSkill() {
      const stored = readKey(skillKey);
      if (stored === null || !skills.includes(stored as Skill) || stored === this.activeSkill) return;
      this.activeSkill = stored as Skill;
      this.phase = 'idle';
      if (stored !== 'find-click') this.hasTarget = false;
    },
    initTolvaneMode() {
      const mode = modeOfSkill(this.activeSkill);
      if (readKey(modeKey) !== mode) writeKey(modeKey, mode);
    },

    // ---- the primary action -----------------------------------------------------------------------
    async toggleMainAction(trigger: Trigger = 'user') {
      this.lastActionError = null;
      if (this.mainActionBusy) return;
      this.mainActionBusy = true;
      this.lastMainActionTrigger = trigger;
      try {
        const recording = useRecordingStore();
        if (this.activeSkill === 'record') {
          if (recording.status === 'Recording' || recording.status === 'Replaying') await this.stopRecordingOrReplay(trigger);
          else if (this.selectedRecordingId) await this.replaySelected();
          else await this.startRecordingNow();
        } else if (this.phase === 'running') {
          if (this.activeSkill === 'auto-click') await this.stopAutoClick(trigger);
          else await this.stopFindClick(trigger);
        } else if (this.activeSkill === 'find-click' && this.findTargets.length === 0) {
          await this.openCaptureOverlay();
        } else if (this.activeSkill === 'auto-click') {
          await this.startAutoClick();
        } else {
          await this.startFindClick();
        }
      } finally {
        this.mainActionBusy = false;
      }
    },
    async startAutoClick() {
      await stopRuntimeTask('auto-click-start').catch(ignore);
      await setTargetSpec('None', null).catch(ignore);
      try {
        const reply = await startClickUnlimited();
        this.phase = reply?.status === 'Running' ? 'running' : 'idle';
        if (this.phase === 'running') this.beginUsageRun('auto_click');
      } catch (error) {
        this.lastActionError = actionErrorOf(error);
        if (errorCodeOf(error) === 'ACCESSIBILITY_PERMISSION_DENIED') this.raiseAccessibilityHint();
        this.phase = 'idle';
      }
    },
    async stopAutoClick(source: string) {
      try {
        const reply = await stopClick(source);
        if (reply?.status !== 'Running') {
          this.phase = 'idle';
          this.endUsageRun(endReasonFor(null, source), 'auto_click');
        }
      } catch {
        this.phase = 'idle';
        this.endUsageRun('error');
      }
    },
    // The back end's own word about the click loop: a loop that stopped by itself (its maximum
    // duration, a lost window, the panic hotkey) returns the strip to idle and ends its usage run
    // by its stop reason, or the next start would close the run as an error, idle time counted.
    onClickStatusChanged(status: string | null | undefined, reason?: string | null) {
      if (this.activeSkill !== 'auto-click' || this.phase !== 'running' || status === 'Running') return;
      this.phase = 'idle';
      if (this.usageRun?.run_type === 'auto_click') this.endUsageRun(endReasonFor(status ?? '', reason ?? null));
    },
    async startRecordingNow() {
      try {
        if ((await checkInputMonitoringPermission()) === false) {
          this.lastActionError = 'input_monitoring_permission_denied';
          this.phase = 'idle';
          return;
        }
      } catch {
        // the check itself failing does not stop the start
      }
      try {
        await useRecordingStore().start();
        this.phase = 'running';
        this.beginUsageRun('record');
      } catch (error) {
        this.lastActionError = actionErrorOf(error);
        this.phase = 'idle';
      }
    },
    async startNewRecording(trigger: Trigger = 'user') {
      if (useRecordingStore().status !== 'Idle') return;
      this.showReplaySettings = false;
      this.lastMainActionTrigger = trigger;
      await this.startRecordingNow();
    },
    async replaySelected() {
      this.showReplaySettings = false;
      try {
        await useRecordingStore().startReplay(this.selectedRecordingId!, this.replaySettings);
        this.phase = 'running';
        this.beginUsageRun('replay');
      } catch (error) {
        this.lastActionError = actionErrorOf(error);
        this.phase = 'idle';
      }
    },
    async stopRecordingOrReplay(source: string) {
      const recording = useRecordingStore();
      try {
        if (recording.status === 'Replaying') await recording.stopReplay(source);
        else await recording.stop();
      } finally {
        this.phase = 'idle';
      }
    },
    onRecordingResult(payload: Record<string, unknown>) {
      const result = readRecordingResult(payload);
      if (result.status === 'completed') {
        this.needsScreenRecordingPermission = false;
        this.needsAccessibilityPermission = false;
      }
      if (this.usageRun?.run_type !== 'record') return;
      this.endUsageRun(endReasonOf(result), 'record', result.durationMs ?? undefined);
      const { sessionId, eventsCount } = result;
      if (sessionId === null || sessionId === '' || (eventsCount !== null && eventsCount <= 0)) return;
      const session = useRecordingStore().sessionsById[sessionId];
      if (session) trackEvent('record_saved', { record_id: recordId(session.startedAt, session.order), save_mode: 'auto' });
    },
    onReplayResult(payload: Record<string, unknown>) {
      const end = readRunEnd(payload);
      if (end.status === 'completed') {
        this.needsScreenRecordingPermission = false;
        this.needsAccessibilityPermission = false;
      }
      if (this.usageRun?.run_type === 'replay') this.endUsageRun(endReasonOf(end));
    },
    // A run that ends by itself returns the strip to its armed state and gives the user's tracking
    // setting back, as a stop does.
    onRuntimeResult(payload: Record<string, unknown>) {
      // A result during the start's wait is the new run's own unless an earlier run's result is
      // still owed (its usage run is still current): it counts once the start is answered.
      if (this.findClickStarting && this.usageRun?.run_type !== 'find_click') {
        this.earlyRuntimeResult = payload ?? {};
        return;
      }
      if (this.usageRun?.run_type === 'find_click') {
        const result = readRuntimeResult(payload);
        this.endUsageRun(endReasonOf(result), undefined, result.latencyMs ?? undefined);
      }
      if (this.activeSkill !== 'find-click' || this.phase !== 'running') return;
      this.settlePhase();
      this.restoreTracking().catch(ignore);
    },

    // ---- the Find & Click run ---------------------------------------------------------------------
    async startFindClick() {
      if (this.savedTrackingEnabled === null) {
        try {
          const config = await getConfig();
          this.savedTrackingEnabled = Boolean(config?.behavior?.runtimeTrackingEnabled);
          if (!this.savedTrackingEnabled) await setConfig({ behavior: { runtimeTrackingEnabled: true } });
        } catch {
          this.savedTrackingEnabled = null;
        }
      }
      const last = this.findTargets[this.findTargets.length - 1];
      if (last) {
        await setConfig({
          behavior: { modeState: { dynamicTrack: { templateSetId: defaultSetId, activeTemplateRef: last.ref } } },
        }).catch(ignore);
      }
      this.findClickStarting = true;
      this.earlyRuntimeResult = null;
      try {
        await runRuntimeTask(runtimeTaskInput());
        this.phase = 'running';
        this.beginUsageRun('find_click');
        const early = this.earlyRuntimeResult;
        this.findClickStarting = false;
        if (early) this.onRuntimeResult(early);
      } catch (error) {
        this.findClickStarting = false;
        if (errorCodeOf(error) === 'ACCESSIBILITY_PERMISSION_DENIED') this.raiseAccessibilityHint();
        this.settlePhase();
        await this.restoreTracking().catch(ignore);
      } finally {
        this.findClickStarting = false;
        this.earlyRuntimeResult = null;
      }
    },
    async stopFindClick(source: string) {
      try {
        await stopRuntimeTask(source);
      } finally {
        this.settlePhase();
        await this.restoreTracking().catch(ignore);
      }
    },
    // ---- usage runs ---------------------------------------------------------------------------------
    beginUsageRun(type: UsageRunType) {
      if (this.usageRun) this.endUsageRun('error');
      this.usageRun = { run_id: nextRunId(), run_type: type, started_at: Date.now() };
      trackEvent('run_start', { run_id: this.usageRun.run_id, run_type: type });
    },
    endUsageRun(endReason: EndReason, type?: UsageRunType, durationMs?: number) {
      const run = this.usageRun;
      if (!run) return;
      this.usageRun = null;
      trackEvent('run_end', {
        run_id: run.run_id,
        run_type: type ?? run.run_type,
        duration_ms: durationMs ?? Math.max(0, Math.floor(Date.now() - run.started_at)),
        end_reason: endReason,
      });
    },
    async restoreTracking() {
      if (this.savedTrackingEnabled === null) return;
      const saved = this.savedTrackingEnabled;
      this.savedTrackingEnabled = null;
      if (saved === false) await setConfig({ behavior: { runtimeTrackingEnabled: false } });
    },
  },
});
