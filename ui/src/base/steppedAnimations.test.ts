import { describe, expect, it } from 'vitest';
import { stepAnimations, type StepClock } from './steppedAnimations';

class FakeAnimation {
  currentTime: number | null;
  playing = true;
  constructor(at: number) {
    this.currentTime = at;
  }
  pause() {
    this.playing = false;
  }
  play() {
    this.playing = true;
  }
}

function fakeClock() {
  let time = 1000;
  const ticks = new Map<number, () => void>();
  const intervals: number[] = [];
  const clock: StepClock = {
    now: () => time,
    every(ms, tick) {
      const id = intervals.push(ms);
      ticks.set(id, tick);
      return () => ticks.delete(id);
    },
  };
  return {
    clock,
    intervals,
    advance(ms: number) {
      time += ms;
      for (const tick of [...ticks.values()]) tick();
    },
    running: () => ticks.size,
  };
}

function elementWith(animations: FakeAnimation[]) {
  const asked: unknown[] = [];
  const element = {
    getAnimations(options?: unknown) {
      asked.push(options);
      return animations as unknown as Animation[];
    },
  } as unknown as Element;
  return { element, asked };
}

describe('stepped animations', () => {
  it('hold every animation of the subtree still between steps and move each, from its own phase, by the time gone', () => {
    const dot = new FakeAnimation(300);
    const ring = new FakeAnimation(1250);
    const { element, asked } = elementWith([dot, ring]);
    const time = fakeClock();
    stepAnimations(element, 66, time.clock);
    expect(asked).toEqual([{ subtree: true }]);
    expect(time.intervals).toEqual([66]);
    expect([dot.playing, ring.playing]).toEqual([false, false]);
    time.advance(66);
    expect([dot.currentTime, ring.currentTime]).toEqual([366, 1316]);
    time.advance(70);
    expect([dot.currentTime, ring.currentTime]).toEqual([436, 1386]);
  });

  it('once stopped, step no more and leave the animations playing from where they are, whichever way stop comes twice', () => {
    const dot = new FakeAnimation(0);
    const { element } = elementWith([dot]);
    const time = fakeClock();
    const stop = stepAnimations(element, 66, time.clock);
    time.advance(66);
    time.advance(30);
    stop();
    expect(time.running()).toBe(0);
    expect(dot).toMatchObject({ currentTime: 96, playing: true });
    dot.currentTime = 500;
    time.advance(66);
    stop();
    expect(dot.currentTime).toBe(500);
  });

  it('stopped without resuming, step no more and leave the animations paused where they are, not stepped once more', () => {
    const dot = new FakeAnimation(0);
    const { element } = elementWith([dot]);
    const time = fakeClock();
    const stop = stepAnimations(element, 66, time.clock);
    time.advance(66);
    dot.currentTime = 100;
    stop(false);
    expect(time.running()).toBe(0);
    expect(dot).toMatchObject({ currentTime: 100, playing: false });
  });

  it('start no timer for an element that animates nothing, or that cannot list its animations', () => {
    const time = fakeClock();
    stepAnimations(elementWith([]).element, 66, time.clock)();
    stepAnimations({} as Element, 66, time.clock)();
    expect(time.intervals).toEqual([]);
  });
});
