// @vitest-environment jsdom
import { enableAutoUnmount, flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, ref } from 'vue';
import { useNewUiStore } from '../stores/newUi';
import type { FakeHost } from '../testing/fakeHost';
import { installDomHost, mountPage } from '../testing/mountPage';
import PermissionModal from './PermissionModal.vue';
import { usePermissionPrompts } from './permissionPrompts';

enableAutoUnmount(afterEach);
// Only the timers: vue-i18n marks its work on `performance`, which Node 18 refuses a faked clock for.
beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
afterEach(() => vi.useRealTimers());

let host: FakeHost;
let granted: Record<string, boolean>;
const errors: string[] = [];
const closedHotkeyPrompts = vi.fn();

// The three dialogs wired to the prompts as the root view wires them.
function mountPrompts(platform: string) {
  const installed = installDomHost();
  host = installed.host;
  granted = { accessibility: false, screen: false, input: false };
  errors.length = 0;
  closedHotkeyPrompts.mockClear();
  host.answers.set('check_accessibility_permission', () => granted.accessibility);
  host.answers.set('check_screen_recording_permission', () => granted.screen);
  host.answers.set('check_input_monitoring_permission', () => granted.input);
  for (const name of ['open_accessibility_settings', 'open_screen_recording_settings', 'open_input_monitoring_settings']) {
    host.answers.set(name, () => {
      throw `${name} only supported on macOS`;
    });
  }
  let prompts!: ReturnType<typeof usePermissionPrompts>;
  const Root = defineComponent({
    setup() {
      prompts = usePermissionPrompts({ platform: ref(platform), showError: (key) => errors.push(key), closeHotkeyPrompts: closedHotkeyPrompts });
      return () =>
        h('div', [
          h(PermissionModal, { kind: 'screen-recording', open: prompts.screenRecordingOpen.value, onClose: prompts.screenRecording.close, onGoSettings: prompts.screenRecording.goSettings }),
          h(PermissionModal, { kind: 'accessibility', open: prompts.accessibilityOpen.value, onClose: prompts.accessibility.close, onGoSettings: prompts.accessibility.goSettings }),
          h(PermissionModal, { kind: 'input-monitoring', open: prompts.inputMonitoringOpen.value, onClose: prompts.inputMonitoring.close, onGoSettings: prompts.inputMonitoring.goSettings }),
        ]);
    },
  });
  const w = mountPage(Root, installed.pinia);
  return { w, ui: useNewUiStore(), prompts: () => prompts };
}
const shownTitles = (w: ReturnType<typeof mountPrompts>['w']) => w.findAll('.new-permission-title').map((e) => e.text());

describe('permission dialogs on macOS', () => {
  it('accessibility: opens on a refused check, stays after Open Settings, closes 900 ms after the focus re-check sees the grant', async () => {
    const { w, ui, prompts } = mountPrompts('macos');
    ui.raiseAccessibilityHint();
    await flushPromises();
    expect(shownTitles(w)).toEqual(['Accessibility is off']);
    expect(closedHotkeyPrompts).toHaveBeenCalled();
    expect(w.findAll('.new-permission-btn').map((b) => b.text())).toEqual(['Cancel', 'Open Settings']);

    await w.get('.new-modal-backdrop').trigger('click');
    expect(shownTitles(w)).toHaveLength(1);
    await w.get('.new-permission-btn--primary').trigger('click');
    await flushPromises();
    expect(host.commands()).toContain('open_accessibility_settings');
    expect(errors).toEqual(['errors.openAccessibilitySettingsFailed']);
    expect(shownTitles(w)).toHaveLength(1);

    granted.accessibility = true;
    window.dispatchEvent(new Event('focus'));
    await flushPromises();
    expect(prompts().accessibilityState.value).toBe('enabled');
    vi.advanceTimersByTime(899);
    await flushPromises();
    expect(shownTitles(w)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await flushPromises();
    expect(shownTitles(w)).toEqual([]);
    expect(ui.needsAccessibilityPermission).toBe(false);
  });

  it('screen recording: only for Find & Click; a granted check clears the hint; Cancel clears it too', async () => {
    const { w, ui } = mountPrompts('macos');
    ui.needsScreenRecordingPermission = true;
    ui.screenRecordingHintVersion += 1;
    await flushPromises();
    expect(shownTitles(w)).toEqual([]);

    ui.setSkill('find-click');
    granted.screen = true;
    ui.screenRecordingHintVersion += 1;
    await flushPromises();
    expect(shownTitles(w)).toEqual([]);
    expect(ui.needsScreenRecordingPermission).toBe(false);

    granted.screen = false;
    ui.needsScreenRecordingPermission = true;
    ui.screenRecordingHintVersion += 1;
    await flushPromises();
    expect(shownTitles(w)).toEqual(['Screen Recording is off']);
    await w.get('.new-permission-btn--secondary').trigger('click');
    expect(shownTitles(w)).toEqual([]);
    expect(ui.needsScreenRecordingPermission).toBe(false);
  });

  it('input monitoring: asked by Record only, never over another permission dialog, and the need outlives Open Settings', async () => {
    const { w, ui, prompts } = mountPrompts('macos');
    ui.lastActionError = 'input_monitoring_permission_denied';
    await flushPromises();
    expect(shownTitles(w)).toEqual([]);

    ui.setSkill('record');
    ui.lastActionError = null;
    await flushPromises();
    ui.lastActionError = 'input_monitoring_permission_denied';
    await flushPromises();
    expect(shownTitles(w)).toEqual(['Input Monitoring is off']);
    await w.get('.new-permission-btn--primary').trigger('click');
    await flushPromises();
    expect(shownTitles(w)).toEqual([]);
    expect(prompts().inputMonitoringRequired.value).toBe(true);
    expect(errors).toEqual(['errors.openInputMonitoringSettingsFailed']);

    granted.input = true;
    window.dispatchEvent(new Event('focus'));
    await flushPromises();
    expect(prompts().inputMonitoringRequired.value).toBe(false);

    ui.raiseAccessibilityHint();
    await flushPromises();
    prompts().requireInputMonitoring(true);
    await flushPromises();
    expect(shownTitles(w)).toEqual(['Accessibility is off']);
  });
});

describe('permission dialogs on Linux', () => {
  it('never open, whatever the hints, errors and checks say', async () => {
    const { w, ui, prompts } = mountPrompts('linux');
    ui.raiseAccessibilityHint();
    ui.setSkill('find-click');
    ui.needsScreenRecordingPermission = true;
    ui.screenRecordingHintVersion += 1;
    await flushPromises();
    ui.setSkill('record');
    ui.lastActionError = 'input_monitoring_permission_denied';
    await flushPromises();
    ui.lastActionError = 'ACCESSIBILITY_PERMISSION_DENIED';
    await flushPromises();
    prompts().requireInputMonitoring(true);
    await flushPromises();
    expect(w.find('.new-permission-modal').exists()).toBe(false);
    expect(prompts().anyOpen()).toBe(false);
    expect(closedHotkeyPrompts).not.toHaveBeenCalled();
  });
});
