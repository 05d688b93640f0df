// Hotkey strings as the pages write, compare, split and show them ("CTRL+SHIFT+K", "ALT+MOUSE_X1"),
// and the conversion of a key press into one. The back end parses and normalises every hotkey it
// stores; the pages only need to produce the canonical form and to draw it.
import type { HotkeyConfig } from '../bridge';

export type HotkeyField = keyof HotkeyConfig;
export type MouseButton = 'left' | 'right' | 'middle' | 'x1' | 'x2';

export interface HotkeyToken {
  kind: 'text' | 'mouse';
  label: string;
  mouseButton?: MouseButton;
}

export const defaultHotkeys: Readonly<HotkeyConfig> = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' };

const textLabels: Record<string, string> = { CTRL: 'Ctrl', ALT: 'Alt', SHIFT: 'Shift', SUPER: 'Win', ESC: 'Esc' };
const mouseTokens: Record<string, { label: string; button: MouseButton }> = {
  MOUSE_LEFT: { label: 'Mouse Left', button: 'left' },
  MOUSE_RIGHT: { label: 'Mouse Right', button: 'right' },
  MOUSE_MIDDLE: { label: 'Mouse Middle', button: 'middle' },
  MOUSE_X1: { label: 'Mouse X1', button: 'x1' },
  MOUSE_X2: { label: 'Mouse X2', button: 'x2' },
};

export const normalizeHotkey = (text: string | null | undefined) => (text ?? '').trim().toUpperCase();
export const sameHotkey = (a: string | null | undefined, b: string | null | undefined) => normalizeHotkey(a) === normalizeHotkey(b);

export function hotkeyPieces(text: string | null | undefined): string[] {
  return (text ?? '')
    .split('+')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

export function tokenOf(piece: string): HotkeyToken {
  const upper = piece.toUpperCase();
  const mouse = mouseTokens[upper];
  if (mouse) return { kind: 'mouse', label: mouse.label, mouseButton: mouse.button };
  return { kind: 'text', label: textLabels[upper] ?? upper };
}

export function hotkeyTokens(text: string | null | undefined): HotkeyToken[] {
  return hotkeyPieces(text).map(tokenOf);
}

// "CTRL+SHIFT+MOUSE_X1" -> "Ctrl + Shift + Mouse X1".
export function hotkeyLabel(text: string | null | undefined): string {
  return hotkeyTokens(text)
    .map((token) => token.label)
    .join(' + ');
}

// The label, with "Fn+" in front of a plain F1 to F12 key where the function keys need Fn.
export function hotkeyDisplay(text: string | null | undefined, fnMode: boolean): string {
  const label = hotkeyLabel(text);
  return fnMode && isPlainFunctionKey(text) ? `Fn+${label}` : label;
}

export const isPlainFunctionKey = (text: string | null | undefined) => /^F([1-9]|1[0-2])$/.test(normalizeHotkey(text));

// True when two of the four hotkeys are the same.
export function hasConflict(hotkeys: HotkeyConfig): boolean {
  const values = [hotkeys.startStop, hotkeys.panicStop, hotkeys.recordNew, hotkeys.toggleWindow].map(normalizeHotkey);
  return new Set(values).size !== values.length;
}

// True when `candidate` equals one of the hotkeys other than `field`.
export function conflictsWithOthers(hotkeys: HotkeyConfig, field: HotkeyField, candidate: string): boolean {
  const wanted = normalizeHotkey(candidate);
  return (['startStop', 'recordNew', 'panicStop', 'toggleWindow'] as const).some(
    (other) => other !== field && normalizeHotkey(hotkeys[other]) === wanted,
  );
}

const namedKeys: Record<string, string> = {
  Enter: 'ENTER',
  Tab: 'TAB',
  ' ': 'SPACE',
  Spacebar: 'SPACE',
  ArrowUp: 'UP',
  ArrowDown: 'DOWN',
  ArrowLeft: 'LEFT',
  ArrowRight: 'RIGHT',
  Escape: 'ESC',
};
const modifierKeys = new Set(['Control', 'Shift', 'Alt', 'Meta']);

type KeyPress = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>;

// A modifier key pressed on its own: never a hotkey, but not a mistake either.
export const isModifierAlone = (event: KeyPress) => modifierKeys.has(event.key);

// The key is read from the character it types (`key`), not from the physical key: the back end
// turns the stored key into a keysym and grabs whichever key types it in the current layout, so on
// a French keyboard the key that types "a" is A both here and there. Shift with a digit types a
// punctuation mark and gives nothing; a letter gives the same token with or without Shift.
function keyToken(key: string): string | undefined {
  if (/^[a-zA-Z0-9]$/.test(key)) return key.toUpperCase();
  if (/^[fF]([1-9]|1[0-9]|2[0-4])$/.test(key)) return key.toUpperCase();
  return namedKeys[key];
}

export function hotkeyFromKeyEvent(event: KeyPress): string | undefined {
  if (!event.key || isModifierAlone(event)) return undefined;
  const key = keyToken(event.key);
  if (!key) return undefined;
  const modifiers: string[] = [];
  if (event.ctrlKey) modifiers.push('CTRL');
  if (event.altKey) modifiers.push('ALT');
  if (event.shiftKey) modifiers.push('SHIFT');
  if (event.metaKey) modifiers.push('SUPER');
  return [...modifiers, key].join('+');
}

export const hasModifier = (event: KeyPress) => event.ctrlKey || event.altKey || event.shiftKey || event.metaKey;
// Enter and Escape steer the editors, recognised by the key value like every other key.
export const isPlainKey = (event: KeyPress, key: 'Enter' | 'Escape') => !hasModifier(event) && event.key === key;
