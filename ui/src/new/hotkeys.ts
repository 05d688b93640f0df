// Hotkey texts as the strip shows them, and the window drag of the strip's handles.
import { currentWindow } from '../bridge';

export const upperTrim = (text: string | null | undefined, fallback: string) => (text ?? '').trim().toUpperCase() || fallback;

// A single plain key keeps its text when the chips are condensed; anything else becomes an icon.
export function isSinglePlainKey(display: string, raw: string): boolean {
  const displayParts = display.toUpperCase().replace(/\s+/g, '').split('+').filter((p) => p !== '');
  const rawParts = raw.toUpperCase().split('+').map((p) => p.trim()).filter((p) => p !== '');
  const displayPlain = displayParts.length <= 1 || displayParts.some((p) => p.startsWith('MOUSE_'));
  return displayPlain && rawParts.length === 1 && !rawParts[0]!.startsWith('MOUSE_');
}

// The framework moves the window while the left button is held on a handle itself, not on its children.
export function dragFromHandle(event: MouseEvent) {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  currentWindow.startDragging().catch((error: unknown) => console.warn('start dragging failed', error));
}
