// Layout measures of the strip, in CSS pixels: an element's outer width with its transform's scale
// taken out, a row's content width, and the rule that collapses the skill name, then the hotkey chips.

function transformScale(element: Element): number {
  try {
    const transform = getComputedStyle(element).transform;
    if (!transform || transform === 'none') return 1;
    const matrix = new DOMMatrixReadOnly(transform);
    const scale = Math.hypot(matrix.a, matrix.b);
    return scale > 0 ? scale : 1;
  } catch {
    return 1;
  }
}

export function outerWidth(element: Element | null | undefined): number {
  if (!element) return 0;
  const style = getComputedStyle(element);
  const width = element.getBoundingClientRect().width / transformScale(element);
  return Math.ceil(width + (parseFloat(style.marginLeft) || 0) + (parseFloat(style.marginRight) || 0));
}

export function columnGap(element: Element | null | undefined): number {
  if (!element) return 0;
  const style = getComputedStyle(element);
  return parseFloat(style.columnGap) || parseFloat(style.gap) || 0;
}

export function contentWidth(container: Element | null | undefined): number {
  if (!container) return 0;
  const widths = [...container.children].map(outerWidth).filter((w) => w > 0);
  if (widths.length === 0) return 0;
  return widths.reduce((a, b) => a + b, 0) + columnGap(container) * (widths.length - 1);
}

export interface FitInput {
  skillCondensed: boolean;
  hotkeyCondensed: boolean;
  width: number; // the bar's inner width
  fullNeed: number;
  currentNeed: number;
}

// The room beyond the full need that brings a collapsed skill name back.
export const nameReturnSpare = 24;

export function fit(input: FitInput): { skillCondensed: boolean; hotkeyCondensed: boolean } {
  const spare = Math.max(0, input.width - nameReturnSpare);
  if (input.hotkeyCondensed) return { skillCondensed: input.fullNeed > input.width, hotkeyCondensed: true };
  if (input.skillCondensed) {
    if (input.currentNeed > spare) return { skillCondensed: true, hotkeyCondensed: true };
    return { skillCondensed: input.fullNeed > spare, hotkeyCondensed: false };
  }
  return { skillCondensed: input.fullNeed > input.width, hotkeyCondensed: false };
}
