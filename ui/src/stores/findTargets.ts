// Find & Click's targets: capturing one through the overlay, storing it in the configuration's
// template set, removing it, and its accuracy. The state and actions are part of the main page's
// store (stores/newUi.ts), which spreads them in: the strip, the run and the hotkeys read them
// there. The pure configuration edits are in findFlow.ts.
import {
  appDataFolder,
  captureTemplate,
  convertFileSrc,
  deleteTemplate,
  getConfig,
  getWindowGuardForPoint,
  joinPath,
  setConfig,
  showFxCaptureOverlay,
  type CaptureRect,
} from '../bridge';
import { trackEvent } from '../analytics';
import { errorCodeOf } from './errorCode';
import {
  accuracyPercent,
  activeTemplateRef,
  copySets,
  defaultSetId,
  ensureDefaultSet,
  lookupTargetSpec,
  maxFindTargets,
  mergedDynamicTrack,
  normalizeMatch,
  percentOfThreshold,
  putVariant,
  rectCentre,
  removeVariant,
  resolveTemplateFile,
  thresholdOfPercent,
} from './findFlow';
import type { Phase, Skill } from './skills';

export interface FindTarget {
  id: string;
  ref: string;
  imageUrl: string;
  createdAt: number;
}

const ignore = () => undefined;

// The data folder is asked once; a failure is remembered as "none".
let dataFolder: Promise<string | null> | undefined;
function templatesDataFolder(): Promise<string | null> {
  dataFolder ??= appDataFolder().catch(() => null);
  return dataFolder;
}
export function forgetDataFolder() {
  dataFolder = undefined;
}

export const findTargetState = () => ({
  hasTarget: false,
  findAccuracy: 70,
  findTargets: [] as FindTarget[],
  captureAddsTarget: false,
  replaceTargetRef: null as string | null,
});

// What the actions use of the store that holds them besides their own state.
type FindTargetStore = ReturnType<typeof findTargetState> & {
  activeSkill: Skill;
  phase: Phase;
  needsScreenRecordingPermission: boolean;
  screenRecordingHintVersion: number;
};

// Types `this` in the actions as Pinia does for a store's own actions, so that they can call one
// another and read the store's state.
function storeActions<A>(actions: A & ThisType<A & FindTargetStore>): A {
  return actions;
}

export const findTargetActions = storeActions({
  settlePhase() {
    this.phase = this.activeSkill === 'find-click' && this.hasTarget ? 'armed' : 'idle';
  },
  confirmTargetSelected() {
    this.hasTarget = true;
    if (this.activeSkill === 'find-click') this.phase = 'armed';
  },
  clearTarget() {
    this.hasTarget = false;
    if (this.activeSkill === 'find-click') this.phase = 'idle';
  },
  async openCaptureOverlay() {
    this.phase = 'capturing';
    this.replaceTargetRef = null;
    this.captureAddsTarget = true;
    trackEvent('overlay_open', { overlay: 'capture' });
    try {
      await showFxCaptureOverlay();
    } catch {
      this.captureAddsTarget = false;
      this.settlePhase();
    }
  },
  async openCaptureOverlayForReplace(ref: string) {
    if (!ref) return;
    this.phase = 'capturing';
    this.captureAddsTarget = false;
    this.replaceTargetRef = ref;
    trackEvent('overlay_open', { overlay: 'capture' });
    try {
      await showFxCaptureOverlay();
    } catch {
      this.replaceTargetRef = null;
      this.settlePhase();
    }
  },
  cancelFindTargetPick() {
    this.captureAddsTarget = false;
    this.replaceTargetRef = null;
    this.settlePhase();
  },
  async submitFindTargetRect(rect: CaptureRect, imageRef: string | null) {
    try {
      await this.captureAndStoreTarget(rect, this.replaceTargetRef, imageRef);
    } catch {
      this.replaceTargetRef = null;
      this.captureAddsTarget = false;
      this.settlePhase();
      return;
    }
    this.replaceTargetRef = null;
    this.confirmTargetSelected();
    await this.readAccuracyBack();
    this.captureAddsTarget = false;
    this.settlePhase();
  },
  async captureAndStoreTarget(rect: CaptureRect, replaced: string | null, imageRef: string | null) {
    let captured;
    try {
      captured = await captureTemplate({ rect, imageRef });
      this.needsScreenRecordingPermission = false;
    } catch (error) {
      if (errorCodeOf(error) === 'CAPTURE_PERMISSION_DENIED') {
        this.needsScreenRecordingPermission = true;
        this.screenRecordingHintVersion += 1;
      }
      throw error;
    }
    const newRef = captured.template_ref;
    const oldRef = replaced?.trim() || null;
    const centre = rectCentre(rect);
    const windowTarget = await getWindowGuardForPoint(centre.x, centre.y).catch(() => null);
    const config = await getConfig();
    const active = activeTemplateRef(config);
    const sets = copySets(config);
    const match = normalizeMatch(lookupTargetSpec(sets, defaultSetId, oldRef ?? active)?.match);
    const set = ensureDefaultSet(sets);
    if (oldRef) removeVariant(sets, oldRef);
    putVariant(sets, newRef, { match, captureRect: { x: rect.x, y: rect.y, w: rect.w, h: rect.h } });
    set.windowTarget = windowTarget ?? null;
    const newActive = oldRef && active && oldRef !== active ? active : newRef;
    await setConfig({
      behavior: {
        modeState: { dynamicTrack: mergedDynamicTrack(config, { templateSetId: defaultSetId, activeTemplateRef: newActive }) },
        templateSets: sets,
      },
    });
    this.findAccuracy = percentOfThreshold(match.threshold);
    const report = () =>
      trackEvent(oldRef ? 'find_target_replaced' : 'find_target_added', {
        targets_count: this.findTargets.length,
        accuracy: Math.round(match.threshold * 100) / 100,
      });
    const now = Date.now();
    const imageUrl = convertFileSrc(captured.template_path);
    const existing = oldRef ? this.findTargets.findIndex((t) => t.ref === oldRef) : -1;
    if (existing >= 0) {
      const entry = this.findTargets[existing]!;
      this.findTargets.splice(existing, 1, { ...entry, id: `${newRef}-${now}`, ref: newRef, imageUrl });
      if (oldRef !== newRef) await deleteTemplate(oldRef!).catch(ignore);
      report();
      return;
    }
    if (oldRef && oldRef !== newRef) await deleteTemplate(oldRef).catch(ignore);
    const same = this.findTargets.findIndex((t) => t.ref === newRef);
    if (same >= 0) {
      const [entry] = this.findTargets.splice(same, 1);
      this.findTargets.push({ ...entry!, imageUrl, createdAt: now });
    } else {
      this.findTargets.push({ id: `${newRef}-${now}`, ref: newRef, imageUrl, createdAt: now });
    }
    this.findTargets = [...this.findTargets].sort((a, b) => a.createdAt - b.createdAt).slice(-maxFindTargets);
    report();
  },
  async removeFindTargetTag(ref: string) {
    if (this.replaceTargetRef === ref) this.replaceTargetRef = null;
    this.findTargets = this.findTargets.filter((t) => t.ref !== ref);
    try {
      const config = await getConfig();
      const sets = copySets(config);
      removeVariant(sets, ref);
      let active = activeTemplateRef(config);
      if (active === ref) active = this.findTargets[this.findTargets.length - 1]?.ref ?? null;
      await setConfig({
        behavior: {
          modeState: { dynamicTrack: mergedDynamicTrack(config, { templateSetId: defaultSetId, activeTemplateRef: active }) },
          templateSets: sets,
        },
      });
      await deleteTemplate(ref).catch(ignore);
      if (this.findTargets.length > 0) this.confirmTargetSelected();
      else this.clearTarget();
      await this.readAccuracyBack();
    } catch {
      // the entry is gone from the strip; the configuration keeps what it had
    }
  },
  async initFindTargetsFromConfig() {
    try {
      const config = await getConfig();
      const wanted = config?.behavior?.modeState?.dynamicTrack?.templateSetId?.trim() || defaultSetId;
      const sets = config?.behavior?.templateSets ?? [];
      const chosen =
        sets.find((s) => s.id === wanted && (s.variants?.length ?? 0) > 0) ?? sets.find((s) => (s.variants?.length ?? 0) > 0);
      if (!chosen) {
        this.findTargets = [];
        this.hasTarget = false;
        return;
      }
      const now = Date.now();
      const targets: FindTarget[] = [];
      const variants = (chosen.variants ?? []).slice(0, maxFindTargets);
      for (const [i, variant] of variants.entries()) {
        if (!variant.templateRef) continue;
        const file = await resolveTemplateFile(variant.templateRef, templatesDataFolder, (...parts) => joinPath(...parts));
        if (!file) continue;
        targets.push({ id: `${variant.templateRef}-${now - i}`, ref: variant.templateRef, imageUrl: convertFileSrc(file), createdAt: now - i });
      }
      this.findTargets = targets;
      this.hasTarget = targets.length > 0;
      if (this.activeSkill === 'find-click') this.phase = this.hasTarget ? 'armed' : 'idle';
      await this.readAccuracyBack();
    } catch {
      // the state stays as it was
    }
  },
  async readAccuracyBack() {
    try {
      const config = await getConfig();
      const spec = lookupTargetSpec(copySets(config), defaultSetId, activeTemplateRef(config));
      if (spec) this.findAccuracy = percentOfThreshold(normalizeMatch(spec.match).threshold);
    } catch {
      // the shown accuracy stays
    }
  },
  async updateFindAccuracy(percent: number) {
    this.findAccuracy = accuracyPercent(percent);
    try {
      const config = await getConfig();
      const active = activeTemplateRef(config);
      const sets = copySets(config);
      const spec = lookupTargetSpec(sets, defaultSetId, active);
      if (!active || !spec) return;
      const match = { ...normalizeMatch(spec.match), threshold: thresholdOfPercent(percent) };
      putVariant(sets, active, { match, captureRect: spec.captureRect ?? null });
      await setConfig({ behavior: { templateSets: sets } });
    } catch {
      // the chosen accuracy stays on screen
    }
  },
});
