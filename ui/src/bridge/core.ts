// invoke, listen and unlisten: the page API over the host transport.
import { transport, type HostEvent } from './transport';

export type { HostEvent } from './transport';
export type UnlistenFn = () => void;

// Calls a command with its argument object; resolves with the command's JSON result (null for a
// command that answers nothing) or fails with the command's error value unchanged.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return transport().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Starts listening to a back-end event from any window; resolves with the function that stops it.
export async function listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn> {
  const ipc = transport();
  const id = ipc.listen(event, handler as (event: HostEvent) => void);
  return () => {
    ipc.unlisten(id);
  };
}

export function currentWindowLabel(): string {
  return transport().label;
}
