// Window helpers of the main page: the platform test, the close-button chain with its fallbacks,
// the application data folder and path joining, and the fixed input of a runtime task.
import { exitApp, getPlatform, minimizeToTray } from './commands';
import { invoke, listen, type UnlistenFn } from './core';
import type { MarkRect } from '../base/liveMark';
import type { CloseButtonPreference } from './records';

// The stored preference; any other text (an older or damaged setting) closes like "exitApplication".
export type CloseButtonBehavior = CloseButtonPreference | (string & {});

export function isMacPlatformName(name?: string | null): boolean {
  const normalized = (name ?? '').trim().toLowerCase();
  return normalized === 'macos' || normalized === 'darwin';
}

export async function isMacPlatform(): Promise<boolean> {
  try {
    return isMacPlatformName(await getPlatform());
  } catch (error) {
    console.warn('get platform failed', error);
    return /mac/i.test(typeof navigator === 'undefined' ? '' : navigator.userAgent);
  }
}

// What the framework tells a page of its own window: it moved (payload: the new inner position)
// or changed size (payload: the new inner size), both in physical pixels.
export const windowMovedEvent = 'window://moved';
export const windowResizedEvent = 'window://resized';

// The framework's operations on the page's own window.
export const currentWindow = {
  hide: () => invoke<null>('plugin:window|hide'),
  close: () => invoke<null>('plugin:window|close'),
  setSize: (width: number, height: number) => invoke<null>('plugin:window|set_size', { width, height }),
  setDecorations: (value: boolean) => invoke<null>('plugin:window|set_decorations', { value }),
  setShadow: (value: boolean) => invoke<null>('plugin:window|set_shadow', { value }),
  innerPosition: () => invoke<{ x: number; y: number }>('plugin:window|inner_position'),
  scaleFactor: () => invoke<number>('plugin:window|scale_factor'),
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  // The window draws the live-recording mark in `rect` (CSS pixels of the viewport), or none.
  drawLiveMark: (rect: MarkRect | null) => invoke<null>('plugin:window|draw_live_mark', { rect }),
  onMoved: (handler: () => void): Promise<UnlistenFn> => listen(windowMovedEvent, handler),
  onResized: (handler: () => void): Promise<UnlistenFn> => listen(windowResizedEvent, handler),
};

async function attempt(step: () => Promise<unknown>, warning: string): Promise<boolean> {
  try {
    await step();
    return true;
  } catch (error) {
    console.warn(warning, error);
    return false;
  }
}

// Closes the strip by the close-button preference; never fails.
export async function closeMainWindow(behavior: CloseButtonBehavior): Promise<void> {
  if (await isMacPlatform()) {
    if (await attempt(minimizeToTray, 'minimize to tray failed')) return;
    await attempt(currentWindow.hide, 'hide window failed');
    return;
  }
  if (behavior === 'minimizeToTray') {
    if (await attempt(minimizeToTray, 'minimize to tray failed')) return;
    if (await attempt(currentWindow.hide, 'hide window failed')) return;
  }
  if (await attempt(exitApp, 'exit app failed')) return;
  await attempt(currentWindow.close, 'close window failed');
}

export function appDataFolder(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'AppData' });
}

export function joinPath(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

export function runtimeTaskInput(): string {
  return 'default runtime task';
}

// The address under which a page may show a file of the folders the asset protocol serves.
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

// The application's version as the framework reports it (the manifest's version).
export function getAppVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
