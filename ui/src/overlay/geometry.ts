// Conversions between the overlay page's CSS pixels and physical screen pixels.
import type { CaptureRect } from '../bridge';

export interface Point {
  x: number;
  y: number;
}
export interface Metrics {
  origin: Point;
  scale: number;
}
export interface Selection {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Where a click at a physical screen point lands on the page; none when a coordinate is missing.
export function pageOfScreenPoint(point: { x?: unknown; y?: unknown }, metrics: Metrics): Point | null {
  const x = (Number(point.x) - metrics.origin.x) / metrics.scale;
  const y = (Number(point.y) - metrics.origin.y) / metrics.scale;
  if (point.x === undefined || point.x === null || point.y === undefined || point.y === null) return null;
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

export function selectionOf(start: Point | null, end: Point | null): Selection | null {
  if (!start || !end) return null;
  return { x: Math.min(start.x, end.x), y: Math.min(start.y, end.y), w: Math.abs(start.x - end.x), h: Math.abs(start.y - end.y) };
}

export const minSelection = 4;

// Halves go upwards, on either side of zero.
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

// The rectangle that is submitted, in physical pixels; none when the selection is too small.
export function physicalRect(selection: Selection, metrics: Metrics): CaptureRect | null {
  if (selection.w < minSelection || selection.h < minSelection) return null;
  const f = metrics.scale;
  return {
    x: roundHalfUp(selection.x * f + metrics.origin.x),
    y: roundHalfUp(selection.y * f + metrics.origin.y),
    w: roundHalfUp(selection.w * f),
    h: roundHalfUp(selection.h * f),
  };
}

export function usableScale(factor: unknown, fallback: number): number {
  const value = Number(factor);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}
