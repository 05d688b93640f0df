// The live-recording mark, drawn by the page's window in the mark's place where the window can,
// and by the page, stepped (steppedAnimations.ts), where it cannot.
//
// Why: each update WebKitGTK draws here costs its two processes a few milliseconds, and a pulse
// stepped 15 times a second still cost 6 % of a core for as long as a recording ran. The window
// draws the mark with the page's look over the page, redrawing only the mark's box. The page keeps
// the mark's element where it stands, without its drawing, and tells the window the element's box
// whenever it may have moved, and no box while anything of the page covers it (a menu or a dialog
// over the mark must hide it, as it would hide the page's own).

import { stepAnimations } from './steppedAnimations';

export interface MarkRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The window's side: draws the mark in `rect` (CSS pixels of the viewport) or, for null, none; a
// rejection says the window cannot.
export interface MarkHost {
  draw(rect: MarkRect | null): Promise<unknown>;
}

// Set on the mark's element while the window draws it: the page's own drawing of it then hides.
export const drawnByWindowAttribute = 'data-drawn-by-window';

const round = (value: number) => Math.round(value * 100) / 100;

// Whether nothing but `element`, what it holds and what holds it is on top at each point: the
// element's ancestors lie under it, anything else there covers it.
function uncovered(element: Element, points: Array<[number, number]>): boolean {
  for (const [x, y] of points) {
    const top = element.ownerDocument.elementFromPoint(x, y);
    if (top === null || !(top === element || element.contains(top) || top.contains(element))) return false;
  }
  return true;
}

// Where the window should draw the mark now: its box, or null while it has none or is covered.
export function markRect(element: Element): MarkRect | null {
  const box = element.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0)) return null;
  const inset = Math.min(2, box.width / 4, box.height / 4);
  const points: Array<[number, number]> = [
    [box.left + box.width / 2, box.top + box.height / 2],
    [box.left + inset, box.top + inset],
    [box.right - inset, box.top + inset],
    [box.left + inset, box.bottom - inset],
    [box.right - inset, box.bottom - inset],
  ];
  if (!uncovered(element, points)) return null;
  return { x: round(box.left), y: round(box.top), width: round(box.width), height: round(box.height) };
}

// The page's signals that the mark may have moved or been covered, each calling `changed`; ends
// them when called. While a finite animation or transition of the page runs (a panel sliding), on
// every frame, since nothing else tells of the layout it moves.
function watchLayout(element: Element, changed: () => void): () => void {
  const document = element.ownerDocument;
  const view = document.defaultView;
  let frame = 0;
  const moving = () =>
    typeof document.getAnimations === 'function' &&
    document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity);
  const follow = () => {
    frame = 0;
    changed();
    if (moving()) frame = view?.requestAnimationFrame(follow) ?? 0;
  };
  const started = () => {
    if (frame === 0) frame = view?.requestAnimationFrame(follow) ?? 0;
  };
  const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(() => changed()) : null;
  resizes?.observe(element);
  resizes?.observe(document.documentElement);
  const mutations = typeof MutationObserver === 'function' ? new MutationObserver(() => changed()) : null;
  mutations?.observe(document.body, { subtree: true, childList: true, attributes: true });
  const starts = ['transitionrun', 'animationstart'];
  const ends = ['transitionend', 'transitioncancel', 'animationend', 'animationcancel'];
  for (const type of starts) document.addEventListener(type, started, true);
  for (const type of ends) document.addEventListener(type, changed, true);
  view?.addEventListener('resize', changed);
  document.addEventListener('scroll', changed, true);
  return () => {
    resizes?.disconnect();
    mutations?.disconnect();
    for (const type of starts) document.removeEventListener(type, started, true);
    for (const type of ends) document.removeEventListener(type, changed, true);
    view?.removeEventListener('resize', changed);
    document.removeEventListener('scroll', changed, true);
    if (frame !== 0) view?.cancelAnimationFrame(frame);
  };
}

// Has the window draw the mark `element` shows, from now until the returned function is called;
// the page steps the mark's own animations until the window has drawn it, and again should the
// window refuse.
export function showLiveMark(element: Element, host: MarkHost): () => void {
  let stopSteps: ((resume?: boolean) => void) | null = stepAnimations(element);
  let ended = false;
  let sent: string | null = null;  // the last rect told, as JSON; null before the first
  let checking = false;
  const fallBack = (error: unknown) => {
    if (ended) return;
    console.warn('the window does not draw the live mark; the page draws it', error);
    endWatch();
    element.removeAttribute(drawnByWindowAttribute);
    stopSteps ??= stepAnimations(element);
  };
  const tell = (rect: MarkRect | null) => {
    const text = JSON.stringify(rect);
    if (text === sent) return;
    sent = text;
    host.draw(rect).then(() => {
      if (ended || rect === null || element.hasAttribute(drawnByWindowAttribute)) return;
      // Paused, not played on: the attribute takes the animations off, and one left playing would
      // keep the page drawing frames.
      stopSteps?.(false);
      stopSteps = null;
      element.setAttribute(drawnByWindowAttribute, '');
    }, fallBack);
  };
  // Read after the page's own work of the moment, once however many signals came.
  const check = () => {
    if (checking || ended) return;
    checking = true;
    setTimeout(() => {
      checking = false;
      if (!ended) tell(markRect(element));
    }, 0);
  };
  const endWatch = watchLayout(element, check);
  check();
  return () => {
    if (ended) return;
    ended = true;
    endWatch();
    stopSteps?.();
    stopSteps = null;
    element.removeAttribute(drawnByWindowAttribute);
    if (sent !== null && sent !== 'null') host.draw(null).catch((error) => console.warn('the live mark stayed drawn', error));
  };
}
