// @vitest-environment jsdom
// The main page's style sheet as the web view reads it: the background layer's pattern in each
// theme and the keyframes the page's parts animate with.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';

let rules: CSSRule[] = [];

beforeAll(() => {
  const style = document.createElement('style');
  style.textContent = readFileSync(join(__dirname, 'theme.css'), 'utf8');
  document.head.appendChild(style);
  rules = [...(style.sheet as CSSStyleSheet).cssRules];
});

const styleOf = (selector: string) =>
  (rules.find((rule) => rule instanceof CSSStyleRule && rule.selectorText === selector) as CSSStyleRule | undefined)?.style;
// The test document has no CSSKeyframesRule class to test against: the rule's type tells.
const keyframesRule = 7;
const keyframes = (name: string) =>
  rules.find((rule) => rule.type === keyframesRule && (rule as CSSKeyframesRule).name === name) as CSSKeyframesRule | undefined;

describe('the main page theme', () => {
  it.each([
    ['.new-root.theme-light .new-bg', 'rgba(0, 0, 0, 0.04) 1px', '#fff9, #f5f7f633'],
    ['.new-root.theme-dark .new-bg', 'rgba(255, 255, 255, 0.06) 1px', '#0b100ef2, #0c1210b3'],
  ])('draws %s as a dot grid of %s over the gradient %s', (selector, dot, wash) => {
    const image = styleOf(selector)?.getPropertyValue('background-image') ?? '';
    expect(image).toContain(`radial-gradient(circle, ${dot}, transparent 1px)`);
    expect(image).toContain(`linear-gradient(180deg, ${wash})`);
    expect(styleOf('.new-bg')?.getPropertyValue('background-size')).toBe('18px 18px, 100% 100%');
    expect(styleOf('.new-bg')?.getPropertyValue('opacity')).toBe('0');
  });

  it('slides the indeterminate download bar from 0% to -200%', () => {
    const steps = [...(keyframes('new-about-progress')?.cssRules ?? [])] as CSSKeyframeRule[];
    expect(steps.map((step) => [step.keyText, step.style.getPropertyValue('background-position')])).toEqual([
      ['from', '0% 0'],
      ['to', '-200% 0'],
    ]);
  });

  it.each([
    ['new-about-spin', ['to'], 'rotate(360deg)'],
    ['new-drawer-spring', ['0%', '70%', '100%'], 'translateY(0)'],
  ])('has the keyframes %s', (name, frames, last) => {
    const rule = keyframes(name);
    expect(rule).toBeDefined();
    const steps = [...rule!.cssRules] as CSSKeyframeRule[];
    expect(steps.map((step) => step.keyText)).toEqual(frames);
    expect(steps.at(-1)!.style.getPropertyValue('transform')).toBe(last);
  });
});
