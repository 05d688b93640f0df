// The main window's size: as tall as the strip while nothing is open, grown downwards to hold what
// opens, and as wide as the strip's content needs within 620..680 logical pixels.
import { currentWindow } from '../bridge';
import { columnGap, nameReturnSpare, outerWidth } from './fitting';

export const narrowestWidth = 620;
export const widestWidth = 680;
export const compactHeight = 106;
export const expandedHeight = 640;

export const clampWidth = (width: number) => Math.min(widestWidth, Math.max(narrowestWidth, Math.ceil(width)));

// The width the strip's content needs, from the laid-out bar; the widest width without a bar.
export function compactMeasure(root: ParentNode): number {
  const bar = root.querySelector('.new-topbar');
  if (!bar) return widestWidth;
  const style = getComputedStyle(bar);
  const gap = columnGap(bar);
  const button = bar.querySelector('.new-skill-button');
  let skill = 0;
  if (button) {
    let width = outerWidth(button);
    if (bar.classList.contains('is-skill-condensed')) width += (bar.querySelector('.new-skill-name')?.scrollWidth ?? 0) + 18;
    skill = Math.max(160, width);
  }
  const content = bar.querySelector('.new-status-content');
  let status = 0;
  if (content) {
    const widths = [...content.children].map(outerWidth).filter((w) => w > 0);
    status = widths.reduce((a, b) => a + b, 0) + gap * Math.max(0, widths.length - 1);
    if (bar.classList.contains('is-hotkey-icon-condensed')) {
      for (const or of content.querySelectorAll('.new-status-record-or')) {
        const s = getComputedStyle(or);
        status += or.scrollWidth + (parseFloat(s.marginLeft) || 0) + (parseFloat(s.marginRight) || 0);
      }
      status += 4 * content.querySelectorAll('.new-status-auto-press').length;
    }
  }
  const divider = Math.ceil(bar.querySelector('.new-topbar-divider')?.getBoundingClientRect().width ?? 0);
  const primary = outerWidth(bar.querySelector('.new-primary-btn'));
  const parts = [skill, divider, status, primary];
  const present = parts.filter((w) => w > 0).length;
  const edges = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'] as const;
  const frame = edges.reduce((sum, edge) => sum + (parseFloat(style[edge]) || 0), 0);
  // The 20 px are the window's margin beside the bar. A collapsed name comes back only with 24 px
  // more to spare (fitting.ts): without them a name that collapsed while the bar was narrower (the
  // last skill's width) would stay collapsed at the width measured for it.
  const room = 20 + (bar.classList.contains('is-skill-condensed') ? nameReturnSpare : 0);
  return clampWidth(parts.reduce((a, b) => a + b, 0) + gap * Math.max(0, present - 1) + frame + room);
}

export interface SizeRequest {
  width: number;
  height: number;
}

// Applies a size once: nothing when it is the last one applied or already the window's.
export class WindowSizer {
  private last: SizeRequest | null = null;

  async apply(width: number, height: number): Promise<void> {
    const size = { width: clampWidth(width), height: Math.max(compactHeight, Math.ceil(height)) };
    if (this.last && this.last.width === size.width && this.last.height === size.height) return;
    // The page's own size says what the window has only before the first size is applied: later
    // it may still be the size before one on its way, and a collapse taken for done would leave
    // the window at a dialog's height.
    if (
      this.last === null &&
      typeof window !== 'undefined' &&
      clampWidth(window.innerWidth) === size.width &&
      Math.ceil(window.innerHeight) === size.height
    ) {
      this.last = size;
      return;
    }
    // Remembered before the call: a size asked for while this one is on its way (a dialog closed
    // right after it opened) must not be taken for the size already applied.
    this.last = size;
    try {
      await currentWindow.setSize(size.width, size.height);
    } catch (error) {
      if (this.last === size) this.last = null;
      throw error;
    }
  }
}

// The open dialog that the window grows to hold: the first present of the known dialog frames,
// else any dialog frame.
const dialogClasses = [
  'new-settings-modal',
  'new-feedback-modal',
  'new-accuracy-modal',
  'new-auto-click-modal',
  'new-recording-modal',
  'new-replay-settings-modal',
  'new-permission-modal',
  'new-topbar-hotkey-modal',
  'new-topbar-hotkey-warning-modal',
  'new-topbar-fn-hint-modal',
];
export function openDialog(root: ParentNode): HTMLElement | null {
  for (const name of dialogClasses) {
    const found = root.querySelector<HTMLElement>(`.${name}`);
    if (found) return found;
  }
  return root.querySelector<HTMLElement>('.new-modal');
}

// The height a dialog needs: its header and whole body content, or its own full height.
export function dialogContentHeight(dialog: HTMLElement): number {
  const header = dialog.querySelector('.new-modal-header')?.getBoundingClientRect().height ?? 0;
  const body = dialog.querySelector('.new-modal-body')?.scrollHeight ?? 0;
  return Math.ceil(Math.max(header + body, dialog.scrollHeight, dialog.getBoundingClientRect().height));
}
