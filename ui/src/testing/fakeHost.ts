// Test doubles of the host: a transport that records every call and answers from a table, and a
// local storage in memory.
import { vi } from 'vitest';
import type { HostEvent, HostTransport } from '../bridge/transport';

export class FakeHost implements HostTransport {
  label = 'new';
  calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  listeners = new Map<number, { event: string; callback: (event: HostEvent) => void }>();
  private nextId = 1;

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(answer(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }
  listen(event: string, callback: (event: HostEvent) => void): number {
    const id = this.nextId++;
    this.listeners.set(id, { event, callback });
    return id;
  }
  unlisten(id: number): boolean {
    return this.listeners.delete(id);
  }
  emit(event: string, payload: unknown) {
    for (const [id, entry] of this.listeners) if (entry.event === event) entry.callback({ event, id, payload });
  }
  commands(): string[] {
    return this.calls.map((call) => call.cmd);
  }
  argsOf(cmd: string): Array<Record<string, unknown>> {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }
}

export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  writes: string[] = [];
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.writes.push(key);
    this.items.set(key, String(value));
  }
}

// Installs a fresh host and storage as the page's globals; undone by vi.unstubAllGlobals().
export function installHost(): { host: FakeHost; storage: MemoryStorage } {
  const host = new FakeHost();
  const storage = new MemoryStorage();
  vi.stubGlobal('window', { __VELTO_IPC__: host });
  vi.stubGlobal('localStorage', storage);
  return { host, storage };
}
