// The overlay's conversions: a click's screen point to the page, a dragged selection to the
// physical rectangle sent, and the scale factor taken when the window reports none.
import { describe, expect, it } from 'vitest';
import { pageOfScreenPoint, physicalRect, selectionOf, usableScale } from './geometry';

describe('the overlay geometry', () => {
  it.each([
    [{ x: 300, y: 150 }, { origin: { x: 0, y: 0 }, scale: 1.5 }, { x: 200, y: 100 }],
    [{ x: -100, y: 10 }, { origin: { x: 0, y: 0 }, scale: 1 }, { x: -100, y: 10 }],
    [{ x: 1930, y: 10 }, { origin: { x: 1920, y: 0 }, scale: 1 }, { x: 10, y: 10 }],
    [{ x: 5 }, { origin: { x: 0, y: 0 }, scale: 1 }, null],
    [{ x: 'a', y: 1 }, { origin: { x: 0, y: 0 }, scale: 1 }, null],
  ])('draws a click at %j with %j at %j', (point, metrics, page) => {
    expect(pageOfScreenPoint(point, metrics)).toEqual(page);
  });

  it.each([
    ['scale 1.25, dragged up and left', { x: 100, y: 80 }, { x: 40, y: 20 }, { origin: { x: 0, y: 0 }, scale: 1.25 }, { x: 50, y: 25, w: 75, h: 75 }],
    ['scale 1, second monitor', { x: 10, y: 10 }, { x: 110, y: 60 }, { origin: { x: 1920, y: 0 }, scale: 1 }, { x: 1930, y: 10, w: 100, h: 50 }],
    ['scale 1.25, halves rounded up', { x: 10.2, y: 0 }, { x: 20.2, y: 10 }, { origin: { x: 0, y: 0 }, scale: 1.25 }, { x: 13, y: 0, w: 13, h: 13 }],
    ['too narrow', { x: 0, y: 0 }, { x: 3.5, y: 200 }, { origin: { x: 0, y: 0 }, scale: 1 }, null],
  ])('submits %s', (_name, start, end, metrics, rect) => {
    expect(physicalRect(selectionOf(start, end)!, metrics)).toEqual(rect);
  });

  it.each([
    [0, 2, 2],
    [undefined, 1.5, 1.5],
    [1.25, 1, 1.25],
  ])('takes the scale %j (fallback %d) as %d', (factor, fallback, scale) => {
    expect(usableScale(factor, fallback)).toBe(scale);
  });
});
