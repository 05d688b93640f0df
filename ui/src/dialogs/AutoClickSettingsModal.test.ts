// @vitest-environment jsdom
import { enableAutoUnmount, flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../testing/fakeHost';
import { installDomHost, mountPage } from '../testing/mountPage';
import AutoClickSettingsModal from './AutoClickSettingsModal.vue';
import { intervalOfPosition, positionOfInterval } from './autoClickSpeed';

let host: FakeHost;
let stored: Record<string, unknown>;

// Only the timers: vue-i18n marks its work on `performance`, which Node 18 refuses a faked clock for.
beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
afterEach(() => vi.useRealTimers());
enableAutoUnmount(afterEach);

async function openWith(behavior: Record<string, unknown>) {
  const installed = installDomHost();
  host = installed.host;
  stored = { intervalMs: 100, clickButton: 'left', maxDurationMs: 60000, strategy: { id: 'fixed_interval', params: { intervalMs: 100 } }, ...behavior };
  host.answers.set('get_config', () => ({ behavior: stored }));
  host.answers.set('set_config', () => ({ behavior: stored }));
  const w = mountPage(AutoClickSettingsModal, installed.pinia, { props: { open: false } });
  await w.setProps({ open: true });
  await flushPromises();
  return w;
}
type Wrapper = Awaited<ReturnType<typeof openWith>>;
const saves = () => host.argsOf('set_config').map((args) => args.behavior as Record<string, unknown>);
const preview = (w: Wrapper) => w.get('.new-preview-number').text();
async function stepSlider(w: Wrapper, key: 'ArrowLeft' | 'ArrowRight', times: number, pauseMs = 50) {
  await w.get('.n-slider-handle-wrapper').trigger('focus');
  for (let i = 0; i < times; ++i) {
    if (i > 0) vi.advanceTimersByTime(pauseMs);
    await w.get('.n-slider').trigger('keydown', { key });
  }
}

describe('slider positions', () => {
  it.each([
    [0, 3000],
    [1, 2970],
    [50, 1510],
    [90, 318],
    [97, 109],
    [98, 80],
    [99, 50],
    [100, 20],
  ])('position %i stands for %i ms and back', (position, interval) => {
    expect(intervalOfPosition(position)).toBe(interval);
    expect(positionOfInterval(interval)).toBe(position);
  });
  it('shows 100 ms at 97 and holds intervals outside the slider', () => {
    expect(positionOfInterval(100)).toBe(97);
    expect(positionOfInterval(5000)).toBe(0);
    expect(positionOfInterval(5)).toBe(100);
  });
});

describe('AutoClickSettingsModal', () => {
  it.each([
    { what: 'a slow interval is held at the slider end but kept for the typed field', interval: 5000, badge: '3000 ms', slider: '0.3', typed: '0.2' },
    { what: 'an interval below the floor is raised on both', interval: 10, badge: '20 ms', slider: '50.0', typed: '50.0' },
  ])('opening: $what, and saves nothing', async ({ interval, badge, slider, typed }) => {
    const w = await openWith({ intervalMs: interval });
    expect(w.get('.new-slider-badge').text()).toBe(badge);
    expect(preview(w)).toBe(slider);
    await w.get('.new-link-btn').trigger('click');
    expect(preview(w)).toBe(typed);
    vi.advanceTimersByTime(1000);
    await flushPromises();
    expect(saves()).toEqual([]);
  });

  it('saves a slider movement once, 160 ms after it stops, as a fixed interval with no maximum duration', async () => {
    const w = await openWith({ intervalMs: 100, maxDurationMs: 60000 });
    await stepSlider(w, 'ArrowLeft', 10);
    expect(saves()).toEqual([]);
    vi.advanceTimersByTime(159);
    await flushPromises();
    expect(saves()).toEqual([]);
    vi.advanceTimersByTime(1);
    await flushPromises();
    const interval = intervalOfPosition(87);
    expect(saves()).toEqual([
      { intervalMs: interval, clickButton: 'left', maxDurationMs: null, strategy: { id: 'fixed_interval', params: { intervalMs: interval } } },
    ]);
    expect(w.get('.new-slider-badge').text()).toBe(`${interval} ms`);
  });

  it('replaces a jittered strategy and a maximum duration set elsewhere with its fixed interval', async () => {
    const w = await openWith({ intervalMs: 400, maxDurationMs: 5000, strategy: { id: 'jitter_interval', params: { baseMs: 400, jitterMs: 50 } } });
    await w.get('.new-segment-item:nth-child(3)').trigger('click');
    await w.get('.new-modal-close').trigger('click');
    await flushPromises();
    expect(saves()).toEqual([
      { intervalMs: 400, clickButton: 'right', maxDurationMs: null, strategy: { id: 'fixed_interval', params: { intervalMs: 400 } } },
    ]);
    expect(w.emitted('close')).toHaveLength(1);
  });

  // As a user does it: type 250, click Right (the click takes the focus from the field, whose save
  // is still under way when the button changes), close. The button must be saved too, whether the
  // field's save ends before the close or after it.
  it.each([
    { what: 'the field\'s save ends before the close', endsBeforeClose: true },
    { what: 'the close comes while the field\'s save runs', endsBeforeClose: false },
  ])('a change made while a save is under way survives it and is saved next: $what', async ({ endsBeforeClose }) => {
    const w = await openWith({});
    await w.get('.new-link-btn').trigger('click');
    const field = w.get<HTMLInputElement>('.new-custom-input');
    field.element.focus();
    field.element.value = '250';
    await field.trigger('input');
    let finishFirst: () => void = () => {};
    host.answers.set('set_config', () => new Promise((resolve) => (finishFirst = () => resolve({ behavior: stored }))));
    await field.trigger('blur');
    await w.get('.new-segment-item:nth-child(3)').trigger('click');
    host.answers.set('set_config', () => ({ behavior: stored }));
    if (endsBeforeClose) {
      finishFirst();
      await flushPromises();
    }
    await w.get('.new-modal-close').trigger('click');
    await flushPromises();
    if (!endsBeforeClose) {
      expect(w.emitted('close')).toBeUndefined(); // the close waits for the save under way
      finishFirst();
      await flushPromises();
    }
    expect(saves().map((b) => [b.intervalMs, b.clickButton])).toEqual([
      [250, 'left'],
      [250, 'right'],
    ]);
    expect(w.emitted('close')).toHaveLength(1);
  });

  it('saves a typed value when it is committed, whole and at least 20', async () => {
    const w = await openWith({});
    await w.get('.new-link-btn').trigger('click');
    const field = w.get<HTMLInputElement>('.new-custom-input');
    field.element.focus();
    for (const [typed, saved] of [
      ['33.5', 34],
      ['-4', 20],
      ['', 20],
    ] as const) {
      field.element.value = typed;
      await field.trigger('input');
      await field.trigger('keydown', { key: 'Enter' });
      await flushPromises();
      expect(field.element.value).toBe(String(saved));
      expect(saves().at(-1)).toMatchObject({ intervalMs: saved });
      field.element.focus();
    }
  });

  it('saves the button before it reports the close; the click mode alone saves nothing', async () => {
    const w = await openWith({});
    await w.findAll('.new-radio-card input')[1]!.setValue(true);
    await w.get('.new-modal-backdrop').trigger('click');
    await flushPromises();
    expect(saves()).toEqual([]);
    expect(w.emitted('close')).toHaveLength(1);

    await w.get('.new-segment-item:nth-child(3)').trigger('click');
    let savedBeforeClose = -1;
    host.answers.set('set_config', () => {
      savedBeforeClose = (w.emitted('close') ?? []).length;
      return { behavior: stored };
    });
    await w.get('.new-modal-close').trigger('click');
    await flushPromises();
    expect(savedBeforeClose).toBe(1);
    expect(w.emitted('close')).toHaveLength(2);
  });

  it('switching to another application saves pending changes and closes', async () => {
    const w = await openWith({});
    await stepSlider(w, 'ArrowLeft', 1);
    window.dispatchEvent(new Event('blur'));
    await flushPromises();
    expect(saves()).toHaveLength(1);
    expect(w.emitted('close')).toHaveLength(1);
    vi.advanceTimersByTime(500);
    await flushPromises();
    expect(saves()).toHaveLength(1);
  });

  it('a refused save is not sent again until the user changes something', async () => {
    const w = await openWith({});
    host.answers.set('set_config', () => {
      throw 'RateLimitExceeded';
    });
    await w.get('.new-segment-item:nth-child(2)').trigger('click');
    await w.get('.new-modal-close').trigger('click');
    await flushPromises();
    expect(saves()).toHaveLength(1);
    await w.setProps({ open: false });
    await flushPromises();
    expect(saves()).toHaveLength(1);
  });

  it('a failed read opens with the values it last held', async () => {
    const w = await openWith({ intervalMs: 700, clickButton: 'middle' });
    await w.setProps({ open: false });
    host.answers.delete('get_config');
    await w.setProps({ open: true });
    await flushPromises();
    expect(w.get('.new-slider-badge').text()).toBe('700 ms');
    expect(w.get('.new-segment-item.active').text()).toBe('Middle');
    expect(saves()).toEqual([]);
  });
});
