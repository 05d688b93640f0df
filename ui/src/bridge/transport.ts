// The one transport to the host: the object the host installs in every page of the application
// before the page's own scripts run. Nothing else in the pages touches it.

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface HostTransport {
  readonly label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (event: HostEvent) => void): number;
  unlisten(id: number): boolean;
}

declare global {
  interface Window {
    __VELTO_IPC__?: HostTransport;
  }
}

export function transport(): HostTransport {
  const ipc = typeof window === 'undefined' ? undefined : window.__VELTO_IPC__;
  if (!ipc) throw new Error('the host bridge is not available');
  return ipc;
}
