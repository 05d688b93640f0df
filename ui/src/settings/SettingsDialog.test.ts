// @vitest-environment jsdom
import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { focusReturnMs } from '../hotkeys/windowListeners';
import { translation } from '../testing/translation';
import GeneralPanel from './GeneralPanel.vue';
import SettingsDialog from './SettingsDialog.vue';

let wrapper: VueWrapper | undefined;
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.useRealTimers();
});

const general = { language: 'en-US', themeMode: 'light', closeButtonBehavior: 'minimizeToTray', showCloseButtonBehavior: true };

function showGeneral(props: Record<string, unknown> = {}, locale: 'en-US' | 'zh-CN' = 'en-US') {
  wrapper = mount(GeneralPanel, { props: { ...general, ...props }, global: { plugins: [translation(locale)] } });
  return wrapper;
}
const buttons = (w: VueWrapper, selector: string) => w.findAll(selector).map((b) => ({ text: b.text(), active: b.classes().includes('active') }));

describe('the general panel', () => {
  it('offers each language under its own name and marks the current choices, in both languages', () => {
    for (const locale of ['en-US', 'zh-CN'] as const) {
      const w = showGeneral({ language: 'zh-CN', themeMode: 'system', closeButtonBehavior: 'exitApplication' }, locale);
      expect(buttons(w, '.new-general-segmented:not(.is-triple) .new-general-segment-btn')).toEqual([
        { text: 'English', active: false },
        { text: '中文', active: true },
      ]);
      expect(buttons(w, '.is-triple .new-general-segment-btn')).toEqual(
        locale === 'en-US'
          ? [{ text: 'Light', active: false }, { text: 'Dark', active: false }, { text: 'System', active: true }]
          : [{ text: '浅色', active: false }, { text: '深色', active: false }, { text: '跟随系统', active: true }],
      );
      expect(w.findAll('.new-general-choice-btn.active .new-general-choice-title').map((e) => e.text())).toEqual([
        locale === 'en-US' ? 'Exit application' : '退出应用',
      ]);
      w.unmount();
    }
    wrapper = undefined;
  });

  it('reports every click, the active choice too', async () => {
    const w = showGeneral();
    await w.find('[data-value="zh-CN"]').trigger('click');
    await w.find('[data-value="light"]').trigger('click');
    await w.find('[data-value="dark"]').trigger('click');
    await w.find('[data-value="system"]').trigger('click');
    await w.find('[data-value="exitApplication"]').trigger('click');
    expect(w.emitted('update:language')).toEqual([['zh-CN']]);
    expect(w.emitted('update:theme')).toEqual([['light'], ['dark'], ['system']]);
    expect(w.emitted('update:close-button-behavior')).toEqual([['exitApplication']]);
  });

  it('leaves the close-button card out where the platform has none', () => {
    const w = showGeneral({ showCloseButtonBehavior: false });
    expect(w.findAll('.new-general-card')).toHaveLength(2);
    expect(w.find('.new-general-choice-list').exists()).toBe(false);
  });
});

describe('the settings dialog', () => {
  const hotkeys = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' };
  function open(props: Record<string, unknown> = {}) {
    wrapper = mount(SettingsDialog, {
      props: { open: true, ...general, hotkeys, hotkeyApplyError: '', hotkeyApplyErrorSeq: 0, ...props },
      // The About panel, with its stores and requests, is proven on its own.
      global: { plugins: [translation()], stubs: { AboutPanel: true } },
      attachTo: document.body,
    });
    return wrapper;
  }
  const activeTab = (w: VueWrapper) => w.find('.new-settings-tab.active').attributes('data-tab');

  it('opens on General every time, whatever tab was shown when it closed', async () => {
    const w = open();
    expect(w.findAll('.new-settings-tab').map((t) => t.text())).toEqual(['General', 'Hotkeys', 'About']);
    await w.find('[data-tab="hotkeys"]').trigger('click');
    expect(activeTab(w)).toBe('hotkeys');
    expect(w.find('.new-hotkey-shortcuts-list').exists()).toBe(true);
    await w.setProps({ open: false });
    expect(w.find('.new-settings-modal').exists()).toBe(false);
    await w.setProps({ open: true });
    expect(activeTab(w)).toBe('general');
    expect(w.find('.new-general-panel').exists()).toBe(true);
  });

  it('passes the general choices on', async () => {
    const w = open();
    await w.find('[data-value="dark"]').trigger('click');
    await w.find('[data-value="zh-CN"]').trigger('click');
    expect(w.emitted('update:theme')).toEqual([['dark']]);
    expect(w.emitted('update:language')).toEqual([['zh-CN']]);
  });

  it('a card capturing in the Hotkeys tab ends its capture when another tab is picked', async () => {
    const w = open();
    await w.find('[data-tab="hotkeys"]').trigger('click');
    await w.find('.new-hotkey-shortcut-card[data-field="startStop"]').trigger('click');
    await w.find('[data-tab="about"]').trigger('click');
    expect((w.emitted('hotkey-capture-change') ?? []).map((a) => a[0])).toEqual([false, true, false]);
  });

  it.each<[string, (w: VueWrapper) => Promise<unknown> | void]>([
    ['the close button', (w) => w.find('.new-modal-close').trigger('click')],
    ['a click on the backdrop', (w) => w.find('.new-modal-backdrop').trigger('click')],
    ['the window losing the focus', () => {
      window.dispatchEvent(new Event('blur'));
      vi.advanceTimersByTime(focusReturnMs);
    }],
  ])('closes by %s', async (_name, leave) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const w = open();
    await leave(w);
    expect(w.emitted('close')).toHaveLength(1);
  });

  it('does not close on a click inside, a blur the focus follows at once, nor a blur while closed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const w = open();
    await w.find('.new-settings-content').trigger('click');
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(focusReturnMs);
    window.dispatchEvent(new Event('blur'));
    await w.setProps({ open: false });
    vi.advanceTimersByTime(focusReturnMs);
    window.dispatchEvent(new Event('blur'));
    vi.advanceTimersByTime(focusReturnMs);
    expect(w.emitted('close')).toBeUndefined();
  });
});
