// The strip's fitting rule, which parts condense for a given width, and which hotkeys count as one
// plain key.
import { describe, expect, it } from 'vitest';
import { fit } from './fitting';
import { isSinglePlainKey } from './hotkeys';

describe('fitting the bar', () => {
  it.each([
    ['fits', { skillCondensed: false, hotkeyCondensed: false, width: 600, fullNeed: 600, currentNeed: 600 }, [false, false]],
    ['does not fit: the name goes', { skillCondensed: false, hotkeyCondensed: false, width: 600, fullNeed: 601, currentNeed: 601 }, [true, false]],
    ['fits again but within 24 px: the name stays away', { skillCondensed: true, hotkeyCondensed: false, width: 600, fullNeed: 590, currentNeed: 500 }, [true, false]],
    ['fits with 24 px to spare: the name comes back', { skillCondensed: true, hotkeyCondensed: false, width: 600, fullNeed: 576, currentNeed: 500 }, [false, false]],
    ['still too wide without the name: the chips go', { skillCondensed: true, hotkeyCondensed: false, width: 600, fullNeed: 700, currentNeed: 577 }, [true, true]],
    ['chips condensed stay so', { skillCondensed: true, hotkeyCondensed: true, width: 600, fullNeed: 599, currentNeed: 400 }, [false, true]],
  ])('%s', (_name, input, [skill, hotkey]) => {
    expect(fit(input)).toEqual({ skillCondensed: skill, hotkeyCondensed: hotkey });
  });
});

describe('a single plain key', () => {
  it.each([
    ['F8', 'F8', true],
    ['Ctrl + F8', 'CTRL+F8', false],
    ['Fn + F8', 'F8', false],
    ['MOUSE_X1', 'MOUSE_X1', false],
    ['', 'F9', true],
  ])('display %j over raw %j: %s', (display, raw, plain) => {
    expect(isSinglePlainKey(display, raw)).toBe(plain);
  });
});
