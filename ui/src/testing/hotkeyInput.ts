// What a hotkey editor hears while it captures, for its tests: a key press as the window's
// capture-phase listener sees it (the event is returned, to tell whether the page acted on it), and
// a hotkey the host relays, such as a mouse button it caught.
export function key(code: string, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { code, key: code, bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
}
export const relay = (hotkey: string) => window.dispatchEvent(new CustomEvent('velto-hotkey-capture', { detail: { hotkey } }));
