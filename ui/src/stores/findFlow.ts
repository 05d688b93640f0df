// Pure rules of Find & Click's configuration edits: match normalising, template-set edits, the
// tracking merge, accuracy and threshold, and where a stored template reference lives on disk.
import type { AppConfig, CaptureRect, TemplateColorGateConfig, TemplateMatchConfig, TemplateSet, TemplateTargetSpec } from '../bridge';

export const defaultSetId = 'default';
export const defaultThreshold = 0.75;
export const defaultColorGate: Required<TemplateColorGateConfig> = {
  enabled: true,
  maxHueDelta: 20,
  minSaturation: 0.2,
  minValue: 0.2,
  minCoverage: 0.1,
};
export const maxFindTargets = 1;

export interface NormalizedMatch {
  threshold: number;
  colorGate: TemplateColorGateConfig;
}

export function normalizeMatch(match: TemplateMatchConfig | null | undefined): NormalizedMatch {
  const threshold = Number(match?.threshold);
  return {
    threshold: match?.threshold === undefined || match?.threshold === null || !Number.isFinite(threshold) ? defaultThreshold : threshold,
    colorGate: { ...defaultColorGate, ...(match?.colorGate ?? {}) },
  };
}

export const round2 = (value: number) => Math.round(value * 100) / 100;
export const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function accuracyPercent(percent: number): number {
  return clamp(Math.round(percent), 30, 100);
}

export function thresholdOfPercent(percent: number): number {
  return round2(clamp(accuracyPercent(percent) / 100, 0.3, 1));
}

export function percentOfThreshold(threshold: number): number {
  return Math.round(threshold * 100);
}

export function copySets(config: AppConfig | null | undefined): TemplateSet[] {
  return (config?.behavior?.templateSets ?? []).map((set) => ({ ...set, variants: [...(set.variants ?? [])] }));
}

export function ensureDefaultSet(sets: TemplateSet[]): TemplateSet {
  let set = sets.find((s) => s.id === defaultSetId);
  if (!set) {
    set = { id: defaultSetId, variants: [] };
    sets.push(set);
  }
  set.variants ??= [];
  return set;
}

export function removeVariant(sets: TemplateSet[], ref: string): void {
  const set = sets.find((s) => s.id === defaultSetId);
  if (set) set.variants = (set.variants ?? []).filter((v) => v.templateRef !== ref);
}

export function putVariant(sets: TemplateSet[], ref: string, targetSpec: TemplateTargetSpec): void {
  const set = ensureDefaultSet(sets);
  const variants = set.variants!;
  const index = variants.findIndex((v) => v.templateRef === ref);
  if (index >= 0) variants[index] = { ...variants[index]!, templateRef: ref, targetSpec };
  else variants.unshift({ templateRef: ref, targetSpec });
}

export function lookupTargetSpec(sets: TemplateSet[], setId: string, ref: string | null | undefined): TemplateTargetSpec | undefined {
  if (!ref) return undefined;
  const variant = sets.find((s) => s.id === setId)?.variants?.find((v) => v.templateRef === ref);
  return variant?.targetSpec ?? undefined;
}

export function activeTemplateRef(config: AppConfig | null | undefined): string | null {
  const ref = config?.behavior?.modeState?.dynamicTrack?.activeTemplateRef;
  const trimmed = typeof ref === 'string' ? ref.trim() : '';
  return trimmed === '' ? null : trimmed;
}

export function mergedDynamicTrack(
  config: AppConfig | null | undefined,
  update: { templateSetId: string; activeTemplateRef: string | null },
) {
  const current = config?.behavior?.modeState?.dynamicTrack ?? {};
  const base = { templateSetId: current.templateSetId ?? null, activeTemplateRef: current.activeTemplateRef ?? null };
  return { ...base, ...update };
}

// Halves round upwards, as in the centre of a drawn rectangle.
export function rectCentre(rect: CaptureRect): { x: number; y: number } {
  return { x: Math.floor(rect.x + rect.w / 2 + 0.5), y: Math.floor(rect.y + rect.h / 2 + 0.5) };
}

const absolutePath = /^(?:[A-Za-z]:[\\/]|\/|\\\\)/;

// The file of a stored reference: an absolute path as it is, else under the data folder's
// "templates" folder. `join` joins path pieces the platform's way.
export async function resolveTemplateFile(
  ref: string,
  dataFolder: () => Promise<string | null>,
  join: (...parts: string[]) => Promise<string>,
): Promise<string | null> {
  if (ref === '') return null;
  if (absolutePath.test(ref)) return ref;
  const folder = await dataFolder();
  if (folder === null) return null;
  return join(folder, 'templates', ref.replace(/^templates[\\/]/, ''));
}
