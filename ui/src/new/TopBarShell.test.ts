// @vitest-environment jsdom
// The strip mounted on a recording host: how the main button answers clicks during an Auto Click
// run, wherever the pointer was when the run began.
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useNewUiStore } from '../stores/newUi';
import { installDomHost, mountPage } from '../testing/mountPage';
import TopBarShell from './TopBarShell.vue';

let wrapper: VueWrapper | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

// The strip on Auto Click, with a back end whose click loop starts and stops on request.
function autoClickStrip() {
  const { host, pinia } = installDomHost();
  let running = false;
  host.answers.set('start_click_unlimited', () => ((running = true), { status: 'Running' }));
  host.answers.set('stop_click', () => ((running = false), { status: 'Idle' }));
  for (const name of ['stop_runtime_task', 'set_target_spec', 'get_platform']) host.answers.set(name, () => null);
  wrapper = mountPage(TopBarShell, pinia);
  const ui = useNewUiStore();
  ui.setSkill('auto-click');
  const button = wrapper.find('.new-primary-btn');
  // A click once the previous action has settled: a click while it is under way is dropped anyway.
  const click = async () => {
    await vi.waitFor(() => expect(ui.mainActionBusy).toBe(false));
    await button.trigger('click');
    await flushPromises();
    await vi.waitFor(() => expect(ui.mainActionBusy).toBe(false));
  };
  return { ui, button, click, running: () => running, stops: () => host.argsOf('stop_click').length };
}

describe('the main button during an Auto Click run', () => {
  it.each(['user', 'hotkey'] as const)(
    'started by the %s with the pointer on the button, takes the run’s own clicks there for no stop',
    async (trigger) => {
      const { ui, button, click, running, stops } = autoClickStrip();
      await button.trigger('mouseenter');
      if (trigger === 'user') await click();
      else {
        await ui.toggleMainAction('hotkey');
        await flushPromises();
      }
      await vi.waitFor(() => expect(ui.mainActionBusy).toBe(false));
      expect(running()).toBe(true);
      // The run clicks where the pointer rests: on the button, now "Stop".
      await click();
      await click();
      expect(stops()).toBe(0);
      expect(running()).toBe(true);
      // The user's own click, once the pointer has left and come back, stops it.
      await button.trigger('mouseleave');
      await button.trigger('mouseenter');
      await click();
      expect(stops()).toBe(1);
      expect(running()).toBe(false);
    },
  );

  it('started with the pointer elsewhere, stops at the first click on the button', async () => {
    const { ui, click, running } = autoClickStrip();
    await ui.toggleMainAction('hotkey');
    await flushPromises();
    expect(running()).toBe(true);
    await click();
    expect(running()).toBe(false);
  });
});
