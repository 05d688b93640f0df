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

  it('is only remembered when the window already has it', async () => {
    vi.stubGlobal('window', { __VELTO_IPC__: host, innerWidth: 660, innerHeight: 106 });
    const sizer = new WindowSizer();
    await sizer.apply(660, 106);
    expect(host.calls).toEqual([]);
  });
});
