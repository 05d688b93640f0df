// The window sizer against a recording host: when the main window's size is set again and when a
// size already asked for is not.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHost, type FakeHost } from '../testing/fakeHost';
import { clampWidth, WindowSizer } from './windowSizing';

let host: FakeHost;
beforeEach(() => {
  ({ host } = installHost());
  host.answers.set('plugin:window|set_size', () => null);
});
afterEach(() => vi.unstubAllGlobals());

describe('the main window size', () => {
  it.each([
    [500, 620],
    [640.2, 641],
    [900, 680],
  ])('a width of %d is applied as %d', (width, applied) => {
    expect(clampWidth(width)).toBe(applied);
  });

  it('is set once for the same size, never below the strip height, and again for a new size', async () => {
    const sizer = new WindowSizer();
    await sizer.apply(700, 40);
    await sizer.apply(690, 100.2);
    await sizer.apply(640, 640);
    expect(host.argsOf('plugin:window|set_size')).toEqual([
      { width: 680, height: 106 },
      { width: 640, height: 640 },
    ]);
  });

  it('is set again when a new size is asked for while the last is on its way', async () => {
    const sizer = new WindowSizer();
    await sizer.apply(640, 106);
    const pending: Array<(value: null) => void> = [];
    host.answers.set('plugin:window|set_size', () => new Promise<null>((resolve) => pending.push(resolve)));
    const opening = sizer.apply(640, 508);
    const closing = sizer.apply(640, 106);
    for (const answer of pending) answer(null);
    await Promise.all([opening, closing]);
    expect(host.argsOf('plugin:window|set_size')).toEqual([
      { width: 640, height: 106 },
      { width: 640, height: 508 },
      { width: 640, height: 106 },
    ]);
  });

  it('is set again after a refused call', async () => {
    host.answers.set('plugin:window|set_size', () => {
      throw 'window is gone';
    });
    const sizer = new WindowSizer();
    await expect(sizer.apply(640, 106)).rejects.toBe('window is gone');
    host.answers.set('plugin:window|set_size', () => null);
    await sizer.apply(640, 106);
    expect(host.argsOf('plugin:window|set_size')).toHaveLength(2);
  });

  it('is set on a collapse while the page still shows the size before the last one applied', async () => {
    vi.stubGlobal('window', { __VELTO_IPC__: host, innerWidth: 640, innerHeight: 106 });
    const sizer = new WindowSizer();
    await sizer.apply(640, 508);
    await sizer.apply(640, 106);
    expect(host.argsOf('plugin:window|set_size')).toEqual([
      { width: 640, height: 508 },
      { width: 640, height: 106 },
    ]);
  });

  it('is only remembered when the window already has it', async () => {
    vi.stubGlobal('window', { __VELTO_IPC__: host, innerWidth: 660, innerHeight: 106 });
    const sizer = new WindowSizer();
    await sizer.apply(660, 106);
    expect(host.calls).toEqual([]);
  });
});
