// @vitest-environment jsdom
import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import HotkeyInlineChip from './HotkeyInlineChip.vue';
import HotkeyMouseGlyph from './HotkeyMouseGlyph.vue';

const chip = (props: Record<string, unknown>) => mount(HotkeyInlineChip, { props: { raw: '', display: '', ...props } });
// What a chip shows, piece by piece: the text of a token or plus sign, the lit part of a mouse.
const pieces = (props: Record<string, unknown>) =>
  chip(props)
    .findAll('.new-hotkey-inline > *')
    .map((e) => (e.classes().includes('new-hotkey-inline-mouse') ? e.classes().filter((c) => c.startsWith('is-')).join() : e.text()));

describe('the inline hotkey chip', () => {
  it.each([
    ['a side button with Ctrl', { raw: 'CTRL+MOUSE_X1' }, ['Ctrl', '+', 'is-x1']],
    ['lower case with blanks', { raw: 'ctrl + mouse_left' }, ['Ctrl', '+', 'is-left']],
    ['the modifiers by their names, other keys as written', { raw: 'super+alt+shift+k+MOUSE_MIDDLE' }, ['Win', '+', 'Alt', '+', 'Shift', '+', 'k', '+', 'is-middle']],
  ])('%s: key labels and a mouse', (_name, props, shown) => {
    expect(pieces(props)).toEqual(shown);
  });

  it.each([
    ['a keyboard hotkey shows the root\'s display text', { raw: 'CTRL+F8', display: 'Ctrl + F8' }, 'Ctrl + F8'],
    ['nothing at all shows F8', { raw: '', display: '' }, 'F8'],
  ])('%s', (_name, props, text) => {
    const w = chip(props);
    expect(w.find('.new-hotkey-inline').exists()).toBe(false);
    expect(w.text()).toBe(text);
  });

  it('compact shows only the keyboard icon', () => {
    const w = chip({ raw: 'CTRL+MOUSE_X1', display: 'x', compactToIcon: true });
    expect(w.classes()).toContain('new-hotkey-inline-icon-only');
    expect(w.find('svg').exists()).toBe(true);
    expect(w.text()).toBe('');
  });

  it('a mouse glyph with an unknown button lights nothing, and always has all its parts', () => {
    const w = mount(HotkeyMouseGlyph, { props: { button: 'wheel' } });
    expect(w.classes()).toEqual(['new-hotkey-inline-mouse']);
    expect(w.findAll('span span').map((e) => e.classes()[0])).toEqual([
      'new-hotkey-inline-mouse-base',
      'new-hotkey-inline-mouse-left',
      'new-hotkey-inline-mouse-right',
      'new-hotkey-inline-mouse-wheel',
      'new-hotkey-inline-mouse-wheel-core',
      'new-hotkey-inline-mouse-side',
      'new-hotkey-inline-mouse-side',
    ]);
  });
});
