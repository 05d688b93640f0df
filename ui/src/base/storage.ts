// The web view's local storage, read and written so that a storage error never reaches the caller:
// a failed read counts as a missing key, a failed write is dropped.

function store(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined; // a page without storage access
  }
}

export function readKey(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// True when the value was written.
export function writeKey(key: string, value: string): boolean {
  try {
    const storage = store();
    storage?.setItem(key, value);
    return storage !== undefined;
  } catch (error) {
    // Full or refused: the in-memory state goes on, and the caller learns it from the answer.
    console.warn('local storage write failed', key, error);
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // refused: nothing to undo
  }
}

export function readJson(key: string): unknown {
  const text = readKey(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
