// The events of the kept recordings, in the web view's IndexedDB: local storage holds about 5 MiB
// per origin, and one busy half hour of input is some 28 MB of events. Each recording's events are
// stored in chunks of `chunkEvents` under the key [session id, chunk number], so that a streamed
// recording appends a chunk at a time instead of writing itself whole again, and a recording is read
// or removed with one key range. Each call is one transaction, started in call order, so that writes
// of one recording land in the order they were asked for.
import { toRaw } from 'vue';
import type { RecordedEvent } from '../bridge';

export const eventsDatabaseName = 'velto-recordings';
export const chunkStoreName = 'event-chunks';
export const chunkEvents = 1000;

let opening: Promise<IDBDatabase> | null = null;

function factory(): IDBFactory | undefined {
  try {
    return typeof indexedDB === 'undefined' ? undefined : indexedDB;
  } catch {
    return undefined; // a page without storage access
  }
}

// True when the page has an IndexedDB to keep events in.
export function eventsDatabaseAvailable(): boolean {
  return factory() !== undefined;
}

function open(): Promise<IDBDatabase> {
  opening ??= new Promise<IDBDatabase>((resolve, reject) => {
    const idb = factory();
    if (idb === undefined) {
      reject(new Error('no IndexedDB on this page'));
      return;
    }
    const request = idb.open(eventsDatabaseName, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(chunkStoreName)) request.result.createObjectStore(chunkStoreName);
    };
    request.onsuccess = () => {
      const db = request.result;
      // Another page that upgrades the database, or the web view closing it, ends this connection;
      // the next call opens a new one.
      db.onversionchange = () => {
        db.close();
        opening = null;
      };
      db.onclose = () => {
        opening = null;
      };
      resolve(db);
    };
    request.onerror = () => reject(request.error ?? new Error('IndexedDB open failed'));
    request.onblocked = () => reject(new Error('IndexedDB open blocked by another page'));
  });
  const attempt = opening;
  // A failed open is not kept: a later call tries again.
  attempt.catch(() => {
    if (opening === attempt) opening = null;
  });
  return attempt;
}

// Forgets the open connection (tests give each case a database of its own).
export function forgetEventsDatabase(): void {
  opening = null;
}

function finished(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error ?? new Error('IndexedDB write failed'));
    transaction.onabort = () => reject(transaction.error ?? new Error('IndexedDB write aborted'));
  });
}

const allChunks = (sessionId: string, from = 0) => IDBKeyRange.bound([sessionId, from], [sessionId, Infinity]);

// The page's events may be reactive proxies, which IndexedDB cannot clone.
const rawEvents = (events: readonly RecordedEvent[]) => toRaw(events).map((event) => toRaw(event));

// Runs `write` on the chunk store in one read-write transaction and waits for it to land. Half a
// write would leave a recording that looks whole with chunks missing: when `write` throws, none of
// it stays.
async function inWriteTransaction(write: (chunks: IDBObjectStore) => void): Promise<void> {
  const db = await open();
  const transaction = db.transaction(chunkStoreName, 'readwrite');
  const done = finished(transaction);
  try {
    write(transaction.objectStore(chunkStoreName));
  } catch (error) {
    done.catch(() => {});
    transaction.abort();
    throw error;
  }
  await done;
}

// Stores `events` as the recording's events, writing only the chunks from the one that holds event
// number `from` on (the ones before are stored already), and removing any chunk past the end.
export async function writeEvents(sessionId: string, events: readonly RecordedEvent[], from = 0): Promise<void> {
  const first = Math.floor(Math.max(0, Math.min(from, events.length)) / chunkEvents);
  const raw = rawEvents(events.slice(first * chunkEvents));
  await inWriteTransaction((chunks) => {
    chunks.delete(allChunks(sessionId, first));
    for (let i = 0; i * chunkEvents < raw.length; i++) {
      chunks.put(raw.slice(i * chunkEvents, (i + 1) * chunkEvents), [sessionId, first + i]);
    }
  });
}

// Stores events `from` on of a recording whose first `from` events are stored as they are, and
// nothing after them: each run of new events within one chunk goes in a record of its own, after
// what the chunk holds, instead of writing the chunk again. A chunk's records are keyed
// [session id, chunk number] for the one that begins the chunk and [session id, chunk number, first
// event] for the ones after it, so reading the key range still gives the events in order, and a
// write from a chunk on (writeEvents) still removes all of that chunk's records. A recording
// streaming a thousand events a second wrote each event about twice before.
export async function appendEvents(sessionId: string, events: readonly RecordedEvent[], from: number): Promise<void> {
  const start = Math.max(0, Math.min(from, events.length));
  const raw = rawEvents(events.slice(start));
  await inWriteTransaction((chunks) => {
    for (let first = start; first < events.length; ) {
      const chunk = Math.floor(first / chunkEvents);
      const end = Math.min(events.length, (chunk + 1) * chunkEvents);
      const key = first === chunk * chunkEvents ? [sessionId, chunk] : [sessionId, chunk, first];
      chunks.put(raw.slice(first - start, end - start), key);
      first = end;
    }
  });
}

// The recording's stored events, in order; empty when none are stored.
export async function readEvents(sessionId: string): Promise<RecordedEvent[]> {
  const db = await open();
  const transaction = db.transaction(chunkStoreName, 'readonly');
  const done = finished(transaction);
  const request = transaction.objectStore(chunkStoreName).getAll(allChunks(sessionId));
  await done;
  return (request.result as unknown[]).flatMap((chunk) => (Array.isArray(chunk) ? (chunk as RecordedEvent[]) : []));
}

export async function removeEvents(sessionId: string): Promise<void> {
  const db = await open();
  const transaction = db.transaction(chunkStoreName, 'readwrite');
  const done = finished(transaction);
  transaction.objectStore(chunkStoreName).delete(allChunks(sessionId));
  await done;
}

// The ids of every recording with events stored, to remove those no kept recording names.
export async function storedSessionIds(): Promise<string[]> {
  const db = await open();
  const transaction = db.transaction(chunkStoreName, 'readonly');
  const done = finished(transaction);
  const request = transaction.objectStore(chunkStoreName).getAllKeys();
  await done;
  const ids = new Set<string>();
  for (const key of request.result) if (Array.isArray(key) && typeof key[0] === 'string') ids.add(key[0]);
  return [...ids];
}
