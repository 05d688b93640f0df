// When the three permission dialogs open and what their answers do. The back end reports missing
// permissions only on macOS; on any other platform (Linux answers "linux") the dialogs never open,
// whatever a check or an error text says.
import { nextTick, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue';
import {
  checkAccessibilityPermission,
  checkInputMonitoringPermission,
  checkScreenRecordingPermission,
  isMacPlatformName,
  openAccessibilitySettings,
  openInputMonitoringSettings,
  openScreenRecordingSettings,
} from '../bridge';
import { useNewUiStore } from '../stores/newUi';

export const accessibilityGrantCloseMs = 900;

export interface PermissionPromptOptions {
  platform: Ref<string>;
  // Shows an error message by its catalogue key.
  showError: (key: string) => void;
  // Closes the hotkey editor, the hotkey warning and the Fn hint before a dialog opens.
  closeHotkeyPrompts?: () => void;
}

// A check that fails or answers anything but a boolean counts as unknown.
async function check(call: () => Promise<boolean>): Promise<boolean | null> {
  try {
    const answer = await call();
    return typeof answer === 'boolean' ? answer : null;
  } catch {
    return null;
  }
}

export function usePermissionPrompts(options: PermissionPromptOptions) {
  const ui = useNewUiStore();
  const screenRecordingOpen = ref(false);
  const accessibilityOpen = ref(false);
  const accessibilityState = ref<'disabled' | 'enabled'>('disabled');
  const inputMonitoringOpen = ref(false);
  const inputMonitoringRequired = ref(false);
  let grantTimer: ReturnType<typeof setTimeout> | null = null;

  const mayShow = () => isMacPlatformName(options.platform.value);
  const clearGrantTimer = () => {
    if (grantTimer !== null) clearTimeout(grantTimer);
    grantTimer = null;
  };

  function openScreenRecording() {
    if (!mayShow()) return;
    options.closeHotkeyPrompts?.();
    screenRecordingOpen.value = true;
  }
  function openAccessibility() {
    if (!mayShow()) return;
    clearGrantTimer();
    accessibilityState.value = 'disabled';
    options.closeHotkeyPrompts?.();
    accessibilityOpen.value = true;
  }
  function grantAccessibility() {
    if (!accessibilityOpen.value) {
      ui.clearAccessibilityHint();
      return;
    }
    accessibilityState.value = 'enabled';
    clearGrantTimer();
    grantTimer = setTimeout(() => {
      grantTimer = null;
      ui.clearAccessibilityHint();
      accessibilityOpen.value = false;
      accessibilityState.value = 'disabled';
    }, accessibilityGrantCloseMs);
  }
  function requireInputMonitoring(force = false) {
    if (!force && ui.activeSkill !== 'record') return;
    if (!mayShow()) return;
    inputMonitoringRequired.value = true;
    if (!screenRecordingOpen.value && !accessibilityOpen.value) inputMonitoringOpen.value = true;
  }

  watch(
    () => ui.screenRecordingHintVersion,
    async () => {
      await nextTick();
      if (ui.activeSkill !== 'find-click' || !ui.needsScreenRecordingPermission) return;
      if ((await check(checkScreenRecordingPermission)) === true) {
        ui.clearScreenRecordingHint();
        return;
      }
      openScreenRecording();
    },
  );
  watch(
    () => ui.accessibilityHintVersion,
    async () => {
      await nextTick();
      if (!ui.needsAccessibilityPermission) return;
      if ((await check(checkAccessibilityPermission)) === true) grantAccessibility();
      else openAccessibility();
    },
  );
  watch(
    () => ui.lastActionError,
    async (error) => {
      await nextTick();
      if (!error) return;
      if (error === 'input_monitoring_permission_denied') {
        requireInputMonitoring();
        return;
      }
      if (!error.includes('permission_denied')) return;
      if (ui.activeSkill !== 'record') {
        if ((await check(checkAccessibilityPermission)) === false) openAccessibility();
        return;
      }
      const [monitoring, accessibility] = await Promise.all([
        check(checkInputMonitoringPermission),
        check(checkAccessibilityPermission),
      ]);
      if (accessibility === false) openAccessibility();
      else if (monitoring === false) requireInputMonitoring();
    },
  );

  // At start and whenever the window gets the focus back (for example from the system settings).
  async function recheck() {
    if (ui.needsAccessibilityPermission) {
      const granted = await check(checkAccessibilityPermission);
      if (granted === true) grantAccessibility();
      else if (granted === false && accessibilityOpen.value) accessibilityState.value = 'disabled';
    }
    if (ui.needsScreenRecordingPermission && (await check(checkScreenRecordingPermission)) === true) {
      ui.clearScreenRecordingHint();
      screenRecordingOpen.value = false;
    }
    if (inputMonitoringRequired.value && (await check(checkInputMonitoringPermission)) === true) {
      inputMonitoringRequired.value = false;
      inputMonitoringOpen.value = false;
    }
  }

  async function openSettings(call: () => Promise<unknown>, failureKey: string) {
    try {
      await call();
    } catch {
      options.showError(failureKey);
    }
  }

  const screenRecording = {
    close() {
      screenRecordingOpen.value = false;
      ui.clearScreenRecordingHint();
    },
    goSettings() {
      screenRecordingOpen.value = false;
      return openSettings(openScreenRecordingSettings, 'errors.openScreenRecordingSettingsFailed');
    },
  };
  const accessibility = {
    close() {
      clearGrantTimer();
      accessibilityOpen.value = false;
      ui.clearAccessibilityHint();
      accessibilityState.value = 'disabled';
    },
    // The dialog stays open until a re-check sees the grant.
    goSettings() {
      accessibilityState.value = 'disabled';
      return openSettings(openAccessibilitySettings, 'errors.openAccessibilitySettingsFailed');
    },
  };
  const inputMonitoring = {
    close() {
      inputMonitoringOpen.value = false;
      inputMonitoringRequired.value = false;
    },
    // The need stays until a re-check sees the grant.
    goSettings() {
      inputMonitoringOpen.value = false;
      return openSettings(openInputMonitoringSettings, 'errors.openInputMonitoringSettingsFailed');
    },
  };

  const onFocus = () => void recheck();
  onMounted(() => {
    window.addEventListener('focus', onFocus);
    void recheck();
  });
  onBeforeUnmount(() => {
    window.removeEventListener('focus', onFocus);
    clearGrantTimer();
  });

  return {
    screenRecordingOpen,
    accessibilityOpen,
    accessibilityState,
    inputMonitoringOpen,
    inputMonitoringRequired,
    anyOpen: () => screenRecordingOpen.value || accessibilityOpen.value || inputMonitoringOpen.value,
    requireInputMonitoring,
    recheck,
    screenRecording,
    accessibility,
    inputMonitoring,
  };
}
