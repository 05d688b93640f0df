// The Auto Click dialog's arithmetic: the slider's 0..100 positions against intervals of
// 20..3000 ms (slow on the left), the interval a save writes, and what a save writes.
import type { ClickButton, ConfigUpdate } from '../bridge';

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

// What every save writes: the interval as a fixed-interval strategy and the button, with no
// maximum duration, so that a jittered strategy or a time limit set elsewhere gives way to what the
// user chose here.
export function savedBehavior(interval: number, button: ClickButton): ConfigUpdate {
  return {
    behavior: {
      intervalMs: interval,
      clickButton: button,
      maxDurationMs: null,
      strategy: { id: 'fixed_interval', params: { intervalMs: interval } },
    },
  };
}
