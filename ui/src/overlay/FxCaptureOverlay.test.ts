// @vitest-environment jsdom
// The capture picker against a recording host: which snapshot reference goes with the rectangle.
// The page sends the snapshot it was shown and leaves the key out when it has none; the back end then
// supplies the opening's snapshot itself.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createI18n } from 'vue-i18n';
import { messages } from '../i18n';
import { FakeHost } from '../testing/fakeHost';
import FxCaptureOverlay from './FxCaptureOverlay.vue';

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost();
  host.label = 'fx_overlay';
  host.answers.set('plugin:window|inner_position', () => ({ x: 0, y: 0 }));
  host.answers.set('plugin:window|scale_factor', () => 1);
  host.answers.set('submit_fx_capture_rect', () => null);
  window.__VELTO_IPC__ = host;
  document.body.innerHTML = '<div id="app"></div>';
});
afterEach(() => {
  document.body.innerHTML = '';
});

async function picker() {
  const i18n = createI18n({ legacy: false, locale: 'en-US', fallbackLocale: 'en-US', messages });
  const wrapper = mount(FxCaptureOverlay, { global: { plugins: [i18n] }, attachTo: document.getElementById('app')! });
  await flushPromises();
  return wrapper;
}

async function drag(wrapper: Awaited<ReturnType<typeof picker>>) {
  const surface = wrapper.find('.fx-capture-overlay');
  await surface.trigger('pointerdown', { clientX: 10, clientY: 20 });
  await surface.trigger('pointermove', { clientX: 60, clientY: 70 });
  await surface.trigger('pointerup');
  await flushPromises();
}

describe('the capture picker hands its snapshot on with the rectangle', () => {
  it.each([
    ['the snapshot arrived before the release', ['open', 'snapshot'], { imageRef: '/tmp/captures/1.png' }],
    ['no snapshot yet: the key is left out', ['open'], {}],
    ['a second opening starts afresh without the earlier snapshot', ['open', 'snapshot', 'open'], {}],
    ['a snapshot before the opening is ignored', ['snapshot', 'open'], {}],
  ])('%s', async (_name, steps, reference) => {
    const wrapper = await picker();
    for (const step of steps) {
      if (step === 'open') host.emit('fx-capture-open', {});
      else host.emit('fx-capture-snapshot', { imageRef: '/tmp/captures/1.png' });
      await flushPromises();
    }
    await drag(wrapper);
    expect(host.argsOf('submit_fx_capture_rect')).toEqual([{ rect: { x: 10, y: 20, w: 50, h: 50 }, ...reference }]);
  });

  it('shows the snapshot it hands on as the frozen background', async () => {
    const wrapper = await picker();
    host.emit('fx-capture-open', {});
    host.emit('fx-capture-snapshot', { imageRef: '/tmp/captures/1.png' });
    await flushPromises();
    expect(wrapper.find('.fx-capture-overlay').attributes('style')).toContain(encodeURIComponent('/tmp/captures/1.png'));
  });
});
