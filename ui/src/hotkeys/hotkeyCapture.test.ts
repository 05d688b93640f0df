// @vitest-environment jsdom
// The capture rules both hotkey editors share: a press that makes a hotkey, one that makes none, a
// modifier held alone, and hotkeys relayed by the host.
import { describe, expect, it } from 'vitest';
import { ref } from 'vue';
import { takeKeyPress, takeRelayedHotkey } from './hotkeyCapture';

const capturing = (hotkey = 'F8', error = 'old message') => ({ hotkey: ref(hotkey), error: ref(error) });
const press = (key: string, init: KeyboardEventInit = {}) => new KeyboardEvent('keydown', { key, ...init });
const relayed = (detail: unknown) => new CustomEvent('velto-hotkey-capture', { detail });
const invalid = () => 'invalid';

describe('capturing a hotkey', () => {
  it('takes a press that makes a hotkey and clears the message', () => {
    const capture = capturing();
    takeKeyPress(capture, press('K', { ctrlKey: true, shiftKey: true }), invalid);
    expect([capture.hotkey.value, capture.error.value]).toEqual(['CTRL+SHIFT+K', '']);
  });

  it('keeps the hotkey and shows the refusal for a key no hotkey can hold', () => {
    const capture = capturing();
    takeKeyPress(capture, press('Delete'), invalid);
    expect([capture.hotkey.value, capture.error.value]).toEqual(['F8', 'invalid']);
  });

  it.each(['Control', 'Shift', 'Alt', 'Meta'])('changes nothing while %s is held alone', (key) => {
    const capture = capturing();
    takeKeyPress(capture, press(key), invalid);
    expect([capture.hotkey.value, capture.error.value]).toEqual(['F8', 'old message']);
  });

  it('takes a relayed hotkey in its canonical form and clears the message', () => {
    const capture = capturing();
    takeRelayedHotkey(capture, relayed({ hotkey: ' alt+mouse_x1 ' }));
    expect([capture.hotkey.value, capture.error.value]).toEqual(['ALT+MOUSE_X1', '']);
  });

  it.each([[{ hotkey: '  ' }], [{}], [null]])('ignores a relay of %j', (detail) => {
    const capture = capturing();
    takeRelayedHotkey(capture, relayed(detail));
    expect([capture.hotkey.value, capture.error.value]).toEqual(['F8', 'old message']);
  });
});
