// @vitest-environment jsdom
// The click effects against a recording host: a ripple where the program clicked, for as long as it
// plays, and none while the overlay is hidden.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../testing/fakeHost';
import ClickFxLayer from './ClickFxLayer.vue';

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost();
  host.label = 'fx_overlay';
  host.answers.set('plugin:window|inner_position', () => ({ x: 100, y: 0 }));
  host.answers.set('plugin:window|scale_factor', () => 2);
  window.__VELTO_IPC__ = host;
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('click effects', () => {
  it.each([
    ['a shown overlay draws the ripple where the program clicked', false, [{ left: '200px', top: '150px' }]],
    ['a hidden overlay draws nothing', true, []],
  ])('%s', async (_, hidden, drawn) => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(hidden);
    const layer = mount(ClickFxLayer);
    await flushPromises();
    host.emit('click_fx', { x: 500, y: 300, ts: 1 });
    await flushPromises();
    const ripples = () => layer.findAll<HTMLElement>('.click-fx-node').map((node) => ({ left: node.element.style.left, top: node.element.style.top }));
    expect(ripples()).toEqual(drawn);
    vi.advanceTimersByTime(200);
    await flushPromises();
    expect(ripples()).toEqual([]);
    layer.unmount();
  });
});
