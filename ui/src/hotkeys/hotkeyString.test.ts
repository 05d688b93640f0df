import { describe, expect, it } from 'vitest';
import { conflictsWithOthers, hasConflict, hotkeyDisplay, hotkeyFromKeyEvent, hotkeyLabel, hotkeyTokens, sameHotkey } from './hotkeyString';

const press = (code: string, key = '', mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('the key caps and glyphs of a hotkey', () => {
  it.each([
    ['CTRL + F8 with blanks', ' CTRL + F8 ', [{ kind: 'text', label: 'Ctrl' }, { kind: 'text', label: 'F8' }]],
    ['nothing', '', []],
    ['the Windows key and Esc', 'SUPER+ESC', [{ kind: 'text', label: 'Win' }, { kind: 'text', label: 'Esc' }]],
    ['lower case and a mouse button', 'ctrl+shift+mouse_x1', [
      { kind: 'text', label: 'Ctrl' },
      { kind: 'text', label: 'Shift' },
      { kind: 'mouse', label: 'Mouse X1', mouseButton: 'x1' },
    ]],
    ['every mouse button', 'MOUSE_LEFT+MOUSE_RIGHT+MOUSE_MIDDLE+MOUSE_X2', [
      { kind: 'mouse', label: 'Mouse Left', mouseButton: 'left' },
      { kind: 'mouse', label: 'Mouse Right', mouseButton: 'right' },
      { kind: 'mouse', label: 'Mouse Middle', mouseButton: 'middle' },
      { kind: 'mouse', label: 'Mouse X2', mouseButton: 'x2' },
    ]],
    ['an empty piece between two pluses', 'ALT++K', [{ kind: 'text', label: 'Alt' }, { kind: 'text', label: 'K' }]],
  ])('%s', (_name, text, tokens) => {
    expect(hotkeyTokens(text)).toEqual(tokens);
  });

  it('labels and display texts join the caps with " + ", Fn in front of F1 to F12 only where needed', () => {
    expect(hotkeyLabel('ctrl+shift+mouse_x1')).toBe('Ctrl + Shift + Mouse X1');
    expect(hotkeyDisplay('f8', true)).toBe('Fn+F8');
    expect(hotkeyDisplay('F8', false)).toBe('F8');
    expect(hotkeyDisplay('F13', true)).toBe('F13');
    expect(hotkeyDisplay('CTRL+F8', true)).toBe('Ctrl + F8');
  });

  it('compares after trimming and upper-casing, never reordering', () => {
    expect(sameHotkey('ctrl+f8 ', 'CTRL+F8')).toBe(true);
    expect(sameHotkey('SHIFT+CTRL+A', 'CTRL+SHIFT+A')).toBe(false);
  });
});

describe('a key press as a hotkey', () => {
  it.each([
    ['Ctrl and Shift with A', press('KeyA', 'A', { ctrlKey: true, shiftKey: true }), 'CTRL+SHIFT+A'],
    ['the modifiers in fixed order whatever was pressed first', press('KeyK', 'k', { shiftKey: true, ctrlKey: true, metaKey: true, altKey: true }), 'CTRL+ALT+SHIFT+SUPER+K'],
    ['F13', press('F13', 'F13'), 'F13'],
    ['F24', press('F24', 'F24'), 'F24'],
    ['F25', press('F25', 'F25'), undefined],
    ['Delete', press('Delete', 'Delete'), undefined],
    ['Control alone', press('ControlLeft', 'Control', { ctrlKey: true }), undefined],
    ['Ctrl with Enter', press('Enter', 'Enter', { ctrlKey: true }), 'CTRL+ENTER'],
    ['the space bar', press('Space', ' '), 'SPACE'],
    ['an arrow', press('ArrowLeft', 'ArrowLeft'), 'LEFT'],
    ['Tab', press('Tab', 'Tab'), 'TAB'],
    ['Escape', press('Escape', 'Escape', { altKey: true }), 'ALT+ESC'],
    // The character the key types decides, not the physical key.
    ['Shift with the digit 1, which types "!"', press('Digit1', '!', { shiftKey: true }), undefined],
    ['the digit 1', press('Digit1', '1'), '1'],
    ['the key that types "a" on an AZERTY keyboard (the Q key of a US one)', press('KeyQ', 'a'), 'A'],
    ['the key that types "q" on an AZERTY keyboard', press('KeyA', 'q', { ctrlKey: true }), 'CTRL+Q'],
    ['the digit row of an AZERTY keyboard, which types "&" without Shift', press('Digit1', '&'), undefined],
    ['Shift with a letter: the same letter', press('KeyB', 'B', { shiftKey: true }), 'SHIFT+B'],
    ['a letter without Shift', press('KeyB', 'b'), 'B'],
    ['a lower-case function key name', press('F5', 'f5'), 'F5'],
    ['the older name of the space bar', press('Space', 'Spacebar'), 'SPACE'],
    ['punctuation', press('Comma', ','), undefined],
    ['no key value', press('KeyA', ''), undefined],
    ['Shift alone', press('ShiftLeft', 'Shift', { shiftKey: true }), undefined],
  ])('%s', (_name, event, hotkey) => {
    expect(hotkeyFromKeyEvent(event)).toBe(hotkey);
  });
});

describe('conflicts between the four hotkeys', () => {
  const hotkeys = { startStop: 'F8', panicStop: 'CTRL+F8', recordNew: 'F9', toggleWindow: 'F2' };
  it('a candidate equal to another field conflicts, equal to its own field does not', () => {
    expect(conflictsWithOthers(hotkeys, 'startStop', 'ctrl+f8')).toBe(true);
    expect(conflictsWithOthers(hotkeys, 'startStop', 'F8')).toBe(false);
    expect(conflictsWithOthers(hotkeys, 'recordNew', ' f2')).toBe(true);
  });
  it('a record conflicts when two of its four are the same', () => {
    expect(hasConflict(hotkeys)).toBe(false);
    expect(hasConflict({ ...hotkeys, toggleWindow: 'ctrl+F8' })).toBe(true);
  });
});
