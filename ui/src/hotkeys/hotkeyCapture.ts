// What a key press, or a hotkey the host relays, makes of the hotkey an editor is capturing: the
// hotkey editor under the strip and the settings' hotkeys panel take them by the same rules.
import type { Ref } from 'vue';
import { hotkeyFromKeyEvent, isModifierAlone, normalizeHotkey } from './hotkeyString';

// The editor's captured hotkey and the message shown under it.
export interface HotkeyCapture {
  hotkey: Ref<string>;
  error: Ref<string>;
}

function take(capture: HotkeyCapture, hotkey: string) {
  capture.hotkey.value = hotkey;
  capture.error.value = '';
}

// A press that makes a hotkey replaces the captured one; any other, but for a modifier alone (the
// user is still building a combination), shows `invalid()`.
export function takeKeyPress(capture: HotkeyCapture, event: KeyboardEvent, invalid: () => string) {
  const hotkey = hotkeyFromKeyEvent(event);
  if (hotkey) take(capture, hotkey);
  else if (!isModifierAlone(event)) capture.error.value = invalid();
}

// The host relays what the page cannot see, such as a mouse button; an empty relay changes nothing.
export function takeRelayedHotkey(capture: HotkeyCapture, event: Event) {
  const hotkey = normalizeHotkey((event as CustomEvent<{ hotkey?: string }>).detail?.hotkey);
  if (hotkey) take(capture, hotkey);
}
