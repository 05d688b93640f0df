// @vitest-environment jsdom
// The ripple layer against a recording host: where a click's ripple is drawn as the overlay window
// moves or changes its scale, what it says when it cannot follow the window, how long a ripple plays,
// that a hidden overlay draws none, and when it asks the back end to clear the overlay after a run.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../testing/fakeHost';
import ClickFxLayer from './ClickFxLayer.vue';

let host: FakeHost;
let place: { x: number; y: number; scale: number };

beforeEach(() => {
  host = new FakeHost();
  host.label = 'fx_overlay';
  place = { x: 0, y: 0, scale: 1 };
  host.answers.set('plugin:window|inner_position', () => ({ x: place.x, y: place.y }));
  host.answers.set('plugin:window|scale_factor', () => place.scale);
  window.__VELTO_IPC__ = host;
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

async function layer() {
  const wrapper = mount(ClickFxLayer, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const ripplesAt = (wrapper: Awaited<ReturnType<typeof layer>>) =>
  wrapper.findAll<HTMLElement>('.click-fx-node').map((node) => [node.element.style.left, node.element.style.top]);

describe('the ripple layer', () => {
  it.each([
    ['moved onto a monitor right of the first', 'window://moved', { x: 1920, y: 0, scale: 1 }, ['300px', '150px']],
    ['moved up and left of the first', 'window://moved', { x: -1280, y: -200, scale: 1 }, ['3500px', '350px']],
    ['resized onto a monitor scaled by 1.5', 'window://resized', { x: 1920, y: 0, scale: 1.5 }, ['200px', '100px']],
  ])('draws a click at its point after the window %s', async (_what, notice, moved, drawnAt) => {
    const wrapper = await layer();
    host.emit('click_fx', { x: 300, y: 150, ts: 1 });
    await flushPromises();
    expect(ripplesAt(wrapper)).toEqual([['300px', '150px']]);

    place = moved;
    host.emit(notice, {});
    await flushPromises();
    host.emit('click_fx', { x: 2220, y: 150, ts: 2 });
    await flushPromises();
    expect(ripplesAt(wrapper).at(-1)).toEqual(drawnAt);
    wrapper.unmount();
    expect([...host.listeners.values()]).toEqual([]);
  });

  it('keeps its place when the window cannot be read after a move', async () => {
    place = { x: 1920, y: 0, scale: 1 };
    const wrapper = await layer();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    host.answers.delete('plugin:window|inner_position');
    host.emit('window://moved', {});
    await flushPromises();
    host.emit('click_fx', { x: 2220, y: 150, ts: 1 });
    await flushPromises();
    expect(ripplesAt(wrapper)).toEqual([['300px', '150px']]);
    expect(warn.mock.calls.map(([text]) => text)).toEqual(['click fx: failed to read window metrics']);
  });

  it.each([
    ['window://moved', 'click fx: listen move failed'],
    ['window://resized', 'click fx: listen resize failed'],
    ['click_fx', 'click fx: listen click_fx failed'],
    ['click_fx_end', 'click fx: listen click_fx_end failed'],
  ])('says so when it cannot listen to %s and makes the other subscriptions', async (refused, warning) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const listen = host.listen.bind(host);
    host.listen = (event, callback) => {
      if (event === refused) throw new Error('listen refused');
      return listen(event, callback);
    };
    await layer();
    expect(warn.mock.calls.map(([text]) => text)).toEqual([warning]);
    const heard = [...host.listeners.values()].map((entry) => entry.event);
    expect(heard).toEqual(
      ['window://moved', 'window://resized', 'click_fx', 'click_fx_end'].filter((event) => event !== refused),
    );
  });
});

describe('click effects', () => {
  beforeEach(() => {
    place = { x: 100, y: 0, scale: 2 };
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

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

describe('clearing the overlay after a run', () => {
  // The ripples still drawn each time the back end was asked to clear.
  let ripplesAtClear: number[];
  beforeEach(() => {
    ripplesAtClear = [];
    host.answers.set('clear_fx_overlay', () => {
      ripplesAtClear.push(document.querySelectorAll('.click-fx-node').length);
      return null;
    });
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  // 'click' and 'end' are what the back end sends; 'played' lets every ripple drawn so far end.
  it.each([
    ['a run whose ripples still play asks once they have all ended', ['click', 'click', 'end'], [0]],
    ['a run whose ripples have played asks', ['click', 'played', 'end'], [0]],
    ['a second end without a ripple since asks nothing more', ['click', 'end', 'played', 'end'], [0]],
    ['each run that drew ripples asks', ['click', 'end', 'played', 'click', 'end'], [0, 0]],
    ['a run that drew no ripple asks nothing', ['end'], []],
  ])('%s', async (_, steps, expected) => {
    const layer = mount(ClickFxLayer, { attachTo: document.body });
    await flushPromises();
    for (const step of steps) {
      if (step === 'played') await vi.advanceTimersByTimeAsync(200);
      else host.emit(step === 'click' ? 'click_fx' : 'click_fx_end', step === 'click' ? { x: 5, y: 6, ts: 1 } : {});
      await flushPromises();
    }
    await vi.runAllTimersAsync();
    expect(ripplesAtClear).toEqual(expected);
    layer.unmount();
  });

  it('a hidden overlay, which drew no ripple, asks nothing', async () => {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    mount(ClickFxLayer);
    await flushPromises();
    host.emit('click_fx', { x: 5, y: 6, ts: 1 });
    host.emit('click_fx_end', {});
    await vi.runAllTimersAsync();
    expect(host.commands()).not.toContain('clear_fx_overlay');
  });

  it('says so when the clear fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    host.answers.set('clear_fx_overlay', () => {
      throw new Error('window is gone');
    });
    mount(ClickFxLayer);
    await flushPromises();
    host.emit('click_fx', { x: 5, y: 6, ts: 1 });
    host.emit('click_fx_end', {});
    await vi.runAllTimersAsync();
    expect(warn.mock.calls.map(([text]) => text)).toEqual(['click fx: clear failed']);
  });
});
