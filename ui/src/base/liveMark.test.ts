// @vitest-environment jsdom
// The live mark handed to the window: the box it is told and when, what covering the mark does, what
// the page draws before the window has drawn the mark, after the window refused it, and at the end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { drawnByWindowAttribute, showLiveMark, type MarkHost, type MarkRect } from './liveMark';

// Runs what the page has queued: the mark's check, then what follows the host's answer.
const settle = async () => {
  await vi.runOnlyPendingTimersAsync();
  await vi.runOnlyPendingTimersAsync();
};

class FakeAnimation {
  currentTime = 0;
  playing = true;
  pause() {
    this.playing = false;
  }
  play() {
    this.playing = true;
  }
}

// A mark in the page with a box of its own, its two pulses, and what lies on top of it.
function page(box = { left: 40, top: 20, width: 16, height: 16 }) {
  const holder = document.createElement('span');
  const mark = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  holder.append(mark);
  document.body.append(holder);
  const geometry = { box, onTop: mark as Element };
  mark.getBoundingClientRect = () =>
    ({ ...geometry.box, x: geometry.box.left, y: geometry.box.top, right: geometry.box.left + geometry.box.width,
       bottom: geometry.box.top + geometry.box.height, toJSON: () => ({}) }) as DOMRect;
  document.elementFromPoint = () => geometry.onTop;
  const pulses = [new FakeAnimation(), new FakeAnimation()];
  (mark as unknown as { getAnimations: () => unknown[] }).getAnimations = () =>
    mark.hasAttribute(drawnByWindowAttribute) ? [] : pulses;
  return { holder, mark, geometry, pulses };
}

function recordingHost(answer: (rect: MarkRect | null) => Promise<unknown> = () => Promise.resolve(null)) {
  const told: Array<MarkRect | null> = [];
  const host: MarkHost = {
    draw(rect) {
      told.push(rect);
      return answer(rect);
    },
  };
  return { host, told };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('the live mark drawn by the window', () => {
  it('tells the window the mark’s box once, and again only when it moved; the page draws it until the window has', async () => {
    const { mark, geometry, pulses } = page();
    const { host, told } = recordingHost();
    showLiveMark(mark, host);
    expect(pulses.map((p) => p.playing)).toEqual([false, false]);  // stepped meanwhile
    expect(mark.hasAttribute(drawnByWindowAttribute)).toBe(false);
    await settle();
    expect(told).toEqual([{ x: 40, y: 20, width: 16, height: 16 }]);
    expect(mark.hasAttribute(drawnByWindowAttribute)).toBe(true);
    expect(pulses.map((p) => p.playing)).toEqual([false, false]);  // not left playing under the window's mark

    document.body.append(document.createElement('div'));  // a change that moves nothing
    await settle();
    expect(told).toHaveLength(1);

    geometry.box = { left: 60.004, top: 20, width: 16, height: 16 };
    document.body.append(document.createElement('div'));
    await settle();
    expect(told).toEqual([{ x: 40, y: 20, width: 16, height: 16 }, { x: 60, y: 20, width: 16, height: 16 }]);
  });

  it('tells no box while something of the page lies over the mark, and the box again once it is gone', async () => {
    const { holder, mark, geometry } = page();
    const { host, told } = recordingHost();
    showLiveMark(mark, host);
    await settle();
    const menu = document.createElement('div');
    document.body.append(menu);
    geometry.onTop = menu;
    await settle();
    expect(told.at(-1)).toBeNull();
    // What holds the mark lies under it, not over it.
    geometry.onTop = holder;
    menu.remove();
    await settle();
    expect(told.at(-1)).toEqual({ x: 40, y: 20, width: 16, height: 16 });
    expect(told).toHaveLength(3);
  });

  it('leaves the mark to the page, stepped, when the window cannot draw it, and tells it no more', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { mark, geometry, pulses } = page();
    const { host, told } = recordingHost(() => Promise.reject('window is gone'));
    showLiveMark(mark, host);
    await settle();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('the page draws it'), 'window is gone');
    expect(mark.hasAttribute(drawnByWindowAttribute)).toBe(false);
    expect(pulses.map((p) => p.playing)).toEqual([false, false]);
    geometry.box = { left: 90, top: 20, width: 16, height: 16 };
    document.body.append(document.createElement('div'));
    await settle();
    expect(told).toHaveLength(1);
  });

  it('at its end takes the window’s mark away once and gives the page its own drawing back', async () => {
    const { mark } = page();
    const { host, told } = recordingHost();
    const end = showLiveMark(mark, host);
    await settle();
    end();
    end();
    await settle();
    expect(told).toEqual([{ x: 40, y: 20, width: 16, height: 16 }, null]);
    expect(mark.hasAttribute(drawnByWindowAttribute)).toBe(false);
    document.body.append(document.createElement('div'));
    await settle();
    expect(told).toHaveLength(2);
    // Ended before the window drew it, the page's own pulses play on.
    const early = page();
    const second = recordingHost();
    showLiveMark(early.mark, second.host)();
    await settle();
    expect(second.told).toEqual([]);
    expect(early.pulses.map((p) => p.playing)).toEqual([true, true]);
  });
});
