// @vitest-environment jsdom
// The root view of the main page mounted whole on a recording host: the application menu's
// actions, the order in which Escape closes what is open, the granted state of the accessibility
// dialog, and the window frame it asks to drop at start.
import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useNewUiStore } from '../stores/newUi';
import { FakeHost } from '../testing/fakeHost';
import { mountInPage, type MountedPage } from '../testing/mountPage';
import NewApp from './NewApp.vue';

let page: MountedPage;
let host: FakeHost;
let accessibilityGranted = false;

// Only the timers: vue-i18n marks its work on `performance`, which Node 18 refuses a faked clock for.
beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
afterEach(() => {
  page?.wrapper.unmount();
  vi.useRealTimers();
});

// On macOS, where the permission dialogs may open.
async function mountApp() {
  localStorage.clear();
  document.body.innerHTML = '<div id="new-root"></div>';
  accessibilityGranted = false;
  host = new FakeHost();
  host.answers.set('get_platform', () => 'macos');
  host.answers.set('get_config', () => {
    throw 'no config';
  });
  host.answers.set('check_accessibility_permission', () => accessibilityGranted);
  host.answers.set('check_screen_recording_permission', () => false);
  host.answers.set('check_input_monitoring_permission', () => false);
  host.answers.set('take_hotkey_register_failures', () => []);
  host.answers.set('get_function_key_mode', () => 'standard');
  for (const cmd of ['set_hotkey_capture_mode', 'set_auto_update_enabled', 'plugin:window|set_size']) host.answers.set(cmd, () => null);
  page = mountInPage(NewApp, {}, host);
  await flushPromises();
  return useNewUiStore();
}

const permissionTitles = () => [...document.querySelectorAll('.new-permission-title')].map((e) => e.textContent?.trim());
const modalTitles = () => [...document.querySelectorAll('.new-modal-title')].map((e) => e.textContent?.trim());
const pressEscape = (init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, ...init });
  window.dispatchEvent(event);
  return event.defaultPrevented;
};

async function openAccessibilityDialog(ui: ReturnType<typeof useNewUiStore>) {
  ui.raiseAccessibilityHint();
  await flushPromises();
  expect(permissionTitles()).toEqual(['Accessibility is off']);
}

describe('the application menu', () => {
  it.each([
    ['open-settings', ['Settings']],
    ['open-feedback', ['Send Feedback']],
    ['open-nothing', []],
  ])('%s closes the permission dialog and the find preview, then opens %j', async (action, shown) => {
    const ui = await mountApp();
    await openAccessibilityDialog(ui);
    ui.setFindPreviewOpen(true);
    host.emit('app-menu-action', { action });
    await flushPromises();
    expect(permissionTitles()).toEqual([]);
    expect(ui.showFindPreview).toBe(false);
    expect(modalTitles()).toEqual(shown);
  });
});

describe('Escape', () => {
  it('closes a permission dialog before the settings, then the settings, then nothing', async () => {
    const ui = await mountApp();
    ui.openSettings();
    await openAccessibilityDialog(ui);
    expect(pressEscape()).toBe(true);
    await flushPromises();
    expect([permissionTitles(), ui.showSettings]).toEqual([[], true]);
    expect(pressEscape()).toBe(true);
    expect(ui.showSettings).toBe(false);
    expect(pressEscape()).toBe(false);
  });

  it.each([{ shiftKey: true }, { ctrlKey: true }, { altKey: true }, { metaKey: true }])('with %j held closes nothing', async (held) => {
    const ui = await mountApp();
    await openAccessibilityDialog(ui);
    expect(pressEscape(held)).toBe(false);
    await flushPromises();
    expect(permissionTitles()).toEqual(['Accessibility is off']);
  });
});

describe('the accessibility dialog', () => {
  it('shows the grant the focus re-check found, with nothing left to open, and closes 900 ms later', async () => {
    const ui = await mountApp();
    await openAccessibilityDialog(ui);
    const settingsButton = () => document.querySelector<HTMLButtonElement>('.new-permission-btn--primary')!;
    expect(document.querySelector('.new-permission-modal.is-granted')).toBeNull();
    expect(settingsButton().disabled).toBe(false);

    accessibilityGranted = true;
    window.dispatchEvent(new Event('focus'));
    await flushPromises();
    expect(document.querySelector('.new-permission-modal.is-granted')).not.toBeNull();
    expect(document.querySelector('.new-permission-granted')).not.toBeNull();
    expect(settingsButton().disabled).toBe(true);
    vi.advanceTimersByTime(900);
    await flushPromises();
    expect(permissionTitles()).toEqual([]);
    expect(ui.needsAccessibilityPermission).toBe(false);
  });
});

describe('the start', () => {
  it('asks to drop the window decorations and shadow and lives with the refusal', async () => {
    await mountApp();
    expect(host.argsOf('plugin:window|set_decorations')).toEqual([{ value: false }]);
    expect(host.argsOf('plugin:window|set_shadow')).toEqual([{ value: false }]);
    const order = host.commands();
    expect(order.indexOf('plugin:window|set_decorations')).toBeLessThan(order.indexOf('take_hotkey_register_failures'));
    expect([...host.listeners.values()].map((l) => l.event)).toContain('trace-event');
  });
});
