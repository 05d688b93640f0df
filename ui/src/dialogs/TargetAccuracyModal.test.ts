// @vitest-environment jsdom
import { enableAutoUnmount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { installDomHost, mountPage } from '../testing/mountPage';
import TargetAccuracyModal from './TargetAccuracyModal.vue';

enableAutoUnmount(afterEach);

function mountClosed(percent: unknown) {
  const { pinia } = installDomHost();
  return mountPage(TargetAccuracyModal, pinia, { props: { open: false, percent: percent as number } });
}
const reported = (w: ReturnType<typeof mountClosed>) => ((w.emitted('update:percent') ?? []) as number[][]).map((a) => a[0]);

describe('TargetAccuracyModal', () => {
  it.each([
    { what: 'a percentage that differs is reported at opening', percent: 75, label: '75%', emitted: [75] },
    { what: 'the value it already held reports nothing', percent: 70, label: '70%', emitted: [] },
    { what: 'a value that is not a number counts as 70', percent: NaN, label: '70%', emitted: [] },
    { what: 'a fraction shows rounded', percent: 62.4, label: '62%', emitted: [62.4] },
  ])('$what', async ({ percent, label, emitted }) => {
    const w = mountClosed(percent);
    expect(w.find('.new-accuracy-modal').exists()).toBe(false);
    await w.setProps({ open: true });
    expect(w.get('.new-accuracy-inline-value').text()).toBe(label);
    expect(reported(w)).toEqual(emitted);
  });

  it('opened at creation with a new percentage reports it', async () => {
    const { pinia } = installDomHost();
    const w = mountPage(TargetAccuracyModal, pinia, { props: { open: true, percent: 88 } });
    await w.vm.$nextTick();
    expect(reported(w)).toEqual([88]);
  });

  it('reports every step of the slider', async () => {
    const w = mountClosed(70);
    await w.setProps({ open: true });
    const slider = w.get('.n-slider');
    await w.get('.n-slider-handle-wrapper').trigger('focus');
    for (let i = 0; i < 3; ++i) await slider.trigger('keydown', { key: 'ArrowRight', code: 'ArrowRight' });
    expect(reported(w)).toEqual([71, 72, 73]);
    expect(w.get('.new-accuracy-inline-value').text()).toBe('73%');
  });

  it('reopening with the percentage it showed last reports nothing', async () => {
    const w = mountClosed(80);
    await w.setProps({ open: true });
    await w.setProps({ open: false });
    await w.setProps({ open: true });
    expect(reported(w)).toEqual([80]);
  });

  it('closes on the backdrop, the close button and the loss of focus, and stops listening when closed', async () => {
    const w = mountClosed(70);
    await w.setProps({ open: true });
    await w.get('.new-accuracy-modal').trigger('click');
    expect(w.emitted('close')).toBeUndefined();
    await w.get('.new-modal-backdrop').trigger('click');
    await w.get('.new-modal-close').trigger('click');
    window.dispatchEvent(new Event('blur'));
    expect(w.emitted('close')).toHaveLength(3);
    await w.setProps({ open: false });
    window.dispatchEvent(new Event('blur'));
    expect(w.emitted('close')).toHaveLength(3);
  });
});
