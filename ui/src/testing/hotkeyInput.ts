// What a hotkey editor hears while it captures, for its tests: a key press as the window's
// capture-phase listener sees it (the event is returned, to tell whether the page acted on it), and
// a hotkey the host relays, such as a mouse button it caught.
// The key value is what the physical key types on a US layout ("KeyK" types "k", "K" with Shift;
// "Digit1" types "1"); `init.key` gives another one.
export function key(code: string, init: KeyboardEventInit = {}) {
  const letter = /^Key([A-Z])$/.exec(code)?.[1];
  const digit = /^Digit([0-9])$/.exec(code)?.[1];
  const typed = letter ? (init.shiftKey ? letter : letter.toLowerCase()) : (digit ?? code);
  const event = new KeyboardEvent('keydown', { code, key: typed, bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
}
export const relay = (hotkey: string) => window.dispatchEvent(new CustomEvent('velto-hotkey-capture', { detail: { hotkey } }));
