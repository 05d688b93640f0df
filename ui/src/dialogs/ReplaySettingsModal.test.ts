// @vitest-environment jsdom
import { enableAutoUnmount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { installDomHost, mountPage } from '../testing/mountPage';
import ReplaySettingsModal from './ReplaySettingsModal.vue';

enableAutoUnmount(afterEach);

function open(mode: 'fixed' | 'loop', count: number) {
  const { pinia } = installDomHost();
  return mountPage(ReplaySettingsModal, pinia, { props: { open: true, mode, count } });
}
type Wrapper = ReturnType<typeof open>;
const counts = (w: Wrapper) => ((w.emitted('update:count') ?? []) as number[][]).map((args) => args[0]);
const modes = (w: Wrapper) => ((w.emitted('update:mode') ?? []) as string[][]).map((args) => args[0]);

async function edit(w: Wrapper, typed: string) {
  await w.get('.new-replay-settings-stepper-value-btn').trigger('click');
  const field = w.get<HTMLInputElement>('.new-replay-settings-stepper-input');
  expect(document.activeElement).toBe(field.element);
  field.element.value = typed;
  await field.trigger('input');
  return field;
}

describe('ReplaySettingsModal stepper', () => {
  it.each([
    { what: 'minus at 1 stays at 1', mode: 'fixed', count: 1, press: 'minus', emitted: 1 },
    { what: 'minus lowers the count', mode: 'fixed', count: 5, press: 'minus', emitted: 4 },
    { what: 'plus raises the count past 9999 (the store holds it)', mode: 'fixed', count: 9999, press: 'plus', emitted: 10000 },
    { what: 'plus in the loop switches to fixed', mode: 'loop', count: 3, press: 'plus', emitted: 4 },
  ] as const)('$what', async ({ mode, count, press, emitted }) => {
    const w = open(mode, count);
    await w.get(`.new-replay-settings-stepper-${press}`).trigger('click');
    expect(modes(w)).toEqual(['fixed']);
    expect(counts(w)).toEqual([emitted]);
    expect(w.emitted('close')).toBeUndefined();
  });

  it('keeps only digits while typing', async () => {
    const w = open('fixed', 3);
    const field = await edit(w, '12a3-');
    expect(field.element.value).toBe('123');
  });

  it.each([
    { what: 'a number', typed: '12', commit: 'enter', emitted: [12], shown: '12' },
    { what: 'zero becomes one', typed: '0', commit: 'blur', emitted: [1], shown: '1' },
    { what: 'a number above the store limit is passed on', typed: '20000', commit: 'enter', emitted: [20000], shown: '20000' },
    { what: 'an empty field keeps the count', typed: '', commit: 'blur', emitted: [], shown: '7' },
    { what: 'the same count is not sent again', typed: '7', commit: 'enter', emitted: [], shown: '7' },
  ] as const)('commits $what', async ({ typed, commit, emitted }) => {
    const w = open('loop', 7);
    const field = await edit(w, typed);
    if (commit === 'enter') await field.trigger('keydown', { key: 'Enter' });
    else await field.trigger('blur');
    expect(counts(w)).toEqual(emitted);
    expect(modes(w).every((m) => m === 'fixed')).toBe(true);
    expect(modes(w).length).toBeGreaterThan(0);
    expect(w.find('.new-replay-settings-stepper-input').exists()).toBe(false);
  });

  it('Enter commits once although the field also loses the focus', async () => {
    const w = open('fixed', 2);
    const field = await edit(w, '9');
    await field.trigger('keydown', { key: 'Enter' });
    await field.trigger('blur');
    expect(counts(w)).toEqual([9]);
  });

  it('choosing the loop keeps the count and clicks on the stepper never reach the row', async () => {
    const w = open('fixed', 6);
    const [fixedRow, loopRow] = w.findAll('.new-replay-settings-option');
    await loopRow!.trigger('click');
    expect(modes(w)).toEqual(['loop']);
    expect(counts(w)).toEqual([]);
    await w.get('.new-replay-settings-stepper').trigger('click');
    expect(modes(w)).toEqual(['loop']);
    await fixedRow!.trigger('keydown', { key: ' ' });
    expect(modes(w)).toEqual(['loop', 'fixed']);
  });

  it('closes from the close button and the backdrop, not from the dialog', async () => {
    const w = open('fixed', 1);
    await w.get('.new-replay-settings-modal').trigger('click');
    expect(w.emitted('close')).toBeUndefined();
    await w.get('.new-modal-backdrop').trigger('click');
    await w.get('.new-modal-close').trigger('click');
    expect(w.emitted('close')).toHaveLength(2);
    expect([...modes(w), ...counts(w)]).toEqual([]);
  });
});
