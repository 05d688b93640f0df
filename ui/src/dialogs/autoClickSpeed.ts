// The Auto Click dialog's arithmetic: the slider's 0..100 positions against intervals of
// 20..3000 ms (slow on the left), the interval a save writes, and what a save writes.
import type { ClickButton, ConfigUpdate, StrategyConfig } from '../bridge';

export const minIntervalMs = 20;
export const sliderMaxMs = 3000;
export const defaultIntervalMs = 100;
export const saveDelayMs = 160;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function positionOfInterval(interval: number): number {
  const held = clamp(interval, minIntervalMs, sliderMaxMs);
  return Math.round(((sliderMaxMs - held) * 100) / (sliderMaxMs - minIntervalMs));
}

export function intervalOfPosition(position: number): number {
  return clamp(sliderMaxMs - Math.round((position * (sliderMaxMs - minIntervalMs)) / 100), minIntervalMs, sliderMaxMs);
}

// The typed field's value made whole (halves up) and at least the minimum; empty counts as 0.
export function typedInterval(value: number | ''): number {
  const number = value === '' || !Number.isFinite(value) ? 0 : value;
  return Math.max(minIntervalMs, Math.round(number));
}

export function effectiveInterval(customMode: boolean, custom: number | '', slider: number): number {
  return customMode ? typedInterval(custom) : clamp(Math.round(slider), minIntervalMs, sliderMaxMs);
}

export const clicksPerSecond = (interval: number) => (1000 / interval).toFixed(1);

// A save touches only what the dialog edits: the interval (in the strategy the user has, so a
// jittered strategy keeps its spread and takes the interval as its base) and the button. The
// maximum duration and the strategy's kind stay as they were set elsewhere.
export function savedBehavior(interval: number, button: ClickButton, strategyId: string | null): ConfigUpdate {
  const params = strategyId === 'jitter_interval' ? { baseMs: interval } : { intervalMs: interval };
  return { behavior: { intervalMs: interval, clickButton: button, strategy: { params } as Partial<StrategyConfig> } };
}
