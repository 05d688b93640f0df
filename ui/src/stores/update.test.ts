import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { launchCacheKey, trackEvent } from '../analytics';
import { installHost, type FakeHost, type MemoryStorage } from '../testing/fakeHost';
import { autoUpdateKey, buildUpdateEndpoint, useUpdateStore } from './update';

vi.mock('../base/addresses', async (original) => ({
  ...(await original<typeof import('../base/addresses')>()),
  releaseApiBaseUrl: 'https://releases.test/api/',
}));

vi.mock('../analytics', async (original) => ({
  ...(await original<typeof import('../analytics')>()),
  trackEvent: vi.fn(),
}));

const linuxAgent = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';

let host: FakeHost;
let storage: MemoryStorage;

beforeEach(() => {
  ({ host, storage } = installHost());
  vi.stubGlobal('navigator', { userAgent: linuxAgent });
  setActivePinia(createPinia());
  for (const cmd of ['set_auto_update_enabled', 'set_updater_endpoints', 'download_update', 'download_and_install']) {
    host.answers.set(cmd, () => null);
  }
  host.answers.set('check_update', () => ({ available: false, version: null, notes: null }));
});
afterEach(() => {
  vi.mocked(trackEvent).mockClear();
  useUpdateStore().dispose();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const fail = (code: string | null) => () => {
  throw code === null ? 'plain text failure' : { error_code: code };
};

describe('the update endpoint', () => {
  it.each([
    ['no cache: platform and arch from the user agent', undefined, linuxAgent, 'platform=linux&arch=x64&channel=stable'],
    ['the cached facts', { os: 'windows', arch: 'x64', channel: 'beta' }, linuxAgent, 'platform=windows&arch=x64&channel=beta'],
    ['a cached channel Internal', { os: 'windows', arch: 'x64', channel: 'Internal' }, linuxAgent, 'platform=windows&arch=x64&channel=stable'],
    ['a cached channel " gray "', { os: 'linux', arch: 'arm64', channel: ' gray ' }, linuxAgent, 'platform=linux&arch=arm64&channel=stable'],
    ['an install channel', { os: 'windows', arch: 'x86', install_channel: ' store & co ' }, linuxAgent, 'platform=windows&arch=x86&channel=stable&install_channel=store+%26+co'],
    ['cached nulls read from the user agent', { os: null, arch: null, install_channel: '  ' }, 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) aarch64', 'platform=macos&arch=arm64&channel=stable'],
    ['a damaged cache', '{not json', linuxAgent, 'platform=linux&arch=x64&channel=stable'],
  ])('with %s', (_name, cache, agent, query) => {
    vi.stubGlobal('navigator', { userAgent: agent });
    if (cache !== undefined) storage.setItem(launchCacheKey, typeof cache === 'string' ? cache : JSON.stringify(cache));
    expect(buildUpdateEndpoint()).toBe(`https://releases.test/api/releases/latest?${query}`);
  });

  it('is none without a platform or an architecture, or without a release service', () => {
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (X11; Linux)' });
    expect(buildUpdateEndpoint()).toBeNull();
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (PlayStation) x86_64' });
    expect(buildUpdateEndpoint()).toBeNull();
    vi.stubGlobal('navigator', { userAgent: linuxAgent });
    expect(buildUpdateEndpoint(null)).toBeNull();
  });

  it('is not sent at all when none can be built', async () => {
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0' });
    await useUpdateStore().check();
    expect(host.commands()).toEqual(['check_update']);
  });
});

describe('the back end events', () => {
  it('move the state as the status and payload say', async () => {
    const store = useUpdateStore();
    await store.init();
    host.emit('updater.status', 'checking');
    host.emit('updater.status', 'available');
    host.emit('updater.payload', { version: '1.2.0', notes: 'n' });
    host.emit('updater.status', 'downloading');
    host.emit('updater.payload', { progress: 40, downloaded_bytes: 400, content_length: 1000 });
    expect(store.$state).toMatchObject({ status: 'downloading', available: true, version: '1.2.0', notes: 'n', progress: 40, downloadedBytes: 400, contentLength: 1000 });
    host.emit('updater.payload', { progress: null, content_length: null });
    expect([store.progress, store.downloadedBytes, store.contentLength]).toEqual([null, 400, null]);
    host.emit('updater.status', 'available');
    host.emit('updater.payload', { downloaded_ready: true });
    expect(store.downloadReady).toBe(true);
    host.emit('updater.status', 'checking');
    expect(store.downloadReady).toBe(false);
    host.emit('updater.status', 'done');
    expect(store.progress).toBeNull();
    host.emit('updater.payload', { notes: null, version: null });
    expect([store.notes, store.version]).toEqual([null, '1.2.0']);
  });

  it('turn to "error" on a payload with only an error code, even during a download, and clear it when work starts again', async () => {
    const store = useUpdateStore();
    await store.init();
    host.emit('updater.status', 'downloading');
    host.emit('updater.payload', { error_code: 'UPDATER_INVALID_SIGNATURE' });
    expect([store.status, store.errorCode]).toEqual(['error', 'UPDATER_INVALID_SIGNATURE']);
    host.emit('updater.payload', { error_code: '' });
    expect(store.status).toBe('error');
    host.emit('updater.status', 'installing');
    expect(store.errorCode).toBeNull();
  });

  it('stop reaching the store after dispose', async () => {
    const store = useUpdateStore();
    await store.init();
    store.dispose();
    host.emit('updater.status', 'checking');
    expect(store.status).toBe('idle');
    expect(host.listeners.size).toBe(0);
  });
});

describe('start and the automatic check', () => {
  it('on a first start is on, tells the back end, sends the endpoint and checks once after 5 s', async () => {
    vi.useFakeTimers();
    const store = useUpdateStore();
    await store.init();
    await store.init();
    expect(store.autoUpdateEnabled).toBe(true);
    expect(host.argsOf('set_auto_update_enabled')).toEqual([{ enabled: true }]);
    expect(host.argsOf('set_updater_endpoints')).toEqual([{ endpoints: 'https://releases.test/api/releases/latest?platform=linux&arch=x64&channel=stable' }]);
    await vi.advanceTimersByTimeAsync(4999);
    expect(host.commands()).not.toContain('check_update');
    await vi.advanceTimersByTimeAsync(1);
    expect(host.commands().filter((c) => c === 'check_update')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.commands().filter((c) => c === 'check_update')).toHaveLength(1);
    expect(store.status).toBe('done');
  });

  it.each([
    ['stored "false"', 'false', false],
    ['stored "true"', 'true', true],
    ['damaged', 'yes please', true],
  ])('reads a choice %s', async (_name, stored, enabled) => {
    vi.useFakeTimers();
    storage.setItem(autoUpdateKey, stored);
    const store = useUpdateStore();
    await store.init();
    expect(store.autoUpdateEnabled).toBe(enabled);
    expect(host.argsOf('set_auto_update_enabled')).toEqual([{ enabled }]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.commands().includes('check_update')).toBe(enabled);
  });

  it('lets a check by hand within the first 5 s replace the automatic one', async () => {
    vi.useFakeTimers();
    const store = useUpdateStore();
    await store.init();
    await store.check();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.commands().filter((c) => c === 'check_update')).toHaveLength(1);
  });

  it('skips the pending automatic check when auto update is switched off before it fires', async () => {
    vi.useFakeTimers();
    const store = useUpdateStore();
    await store.init();
    await store.setAutoUpdate(false);
    expect(storage.getItem(autoUpdateKey)).toBe('false');
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.commands()).not.toContain('check_update');
  });

  it('keeps auto update on and tells the back end nothing when the storage refuses', async () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const store = useUpdateStore();
    await store.init();
    expect(store.autoUpdateEnabled).toBe(true);
    expect(host.commands()).not.toContain('set_auto_update_enabled');
    expect(warn).toHaveBeenCalledWith('init auto update failed', expect.anything());
    warn.mockRestore();
  });
});

describe('the three steps', () => {
  it('goes from a check that finds a release straight into its download', async () => {
    host.answers.set('check_update', () => ({ available: true, version: '0.2.0', notes: 'new' }));
    const seen: string[] = [];
    const store = useUpdateStore();
    store.$subscribe(() => seen.push(store.status));
    await store.check();
    expect(host.commands()).toEqual(['set_updater_endpoints', 'check_update', 'set_updater_endpoints', 'download_update']);
    expect(seen.filter((s, i) => s !== seen[i - 1])).toEqual(['checking', 'available', 'downloading', 'available']);
    expect(store.$state).toMatchObject({ status: 'available', available: true, version: '0.2.0', notes: 'new', downloadReady: true, errorCode: null });
    expect(vi.mocked(trackEvent).mock.calls).toEqual([
      ['update_action', { step: 'check', result: 'success', auto_update: 'on' }],
      ['update_action', { step: 'download', result: 'success', auto_update: 'on' }],
    ]);
  });

  it.each([
    ['check', 'check_update', 'UPDATER_NO_ENDPOINT', 'UPDATER_NO_ENDPOINT'],
    ['check', 'check_update', null, 'unknown'],
    ['download', 'download_update', 'UPDATER_INVALID_SIGNATURE', 'UPDATER_INVALID_SIGNATURE'],
    ['install', 'download_and_install', 'UPDATER_BLOCKED_BY_RUNTIME', 'UPDATER_BLOCKED_BY_RUNTIME'],
  ] as const)('%s: a refused %s leaves the status "error" with the code', async (step, cmd, code, shown) => {
    host.answers.set(cmd, fail(code));
    const store = useUpdateStore();
    store.downloadReady = true;
    await store[step]();
    expect([store.status, store.errorCode, store.downloadReady]).toEqual(['error', shown, false]);
    expect(host.commands().filter((c) => c !== 'set_updater_endpoints')).toEqual([cmd]);
    expect(vi.mocked(trackEvent).mock.calls).toEqual([['update_action', { step, result: 'error', auto_update: 'on' }]]);
  });

  it('clears the last error code and progress when a check starts again', async () => {
    const store = useUpdateStore();
    store.$patch({ status: 'error', errorCode: 'UPDATER_CHECK_FAILED', progress: 50, downloadedBytes: 5, contentLength: 10 });
    let atCall: unknown = null;
    host.answers.set('check_update', () => {
      atCall = { ...store.$state };
      return { available: false, version: null, notes: null };
    });
    await store.check();
    expect(atCall).toMatchObject({ status: 'checking', errorCode: null, progress: null, downloadedBytes: null, contentLength: null });
    expect([store.status, store.available]).toEqual(['done', false]);
  });

  it('installs after sending the endpoint first, keeps the progress and lets the back end move the status', async () => {
    const store = useUpdateStore();
    store.$patch({ status: 'available', available: true, downloadReady: true, progress: 100, downloadedBytes: 9 });
    store.autoUpdateEnabled = false;
    await store.install();
    expect(host.commands()).toEqual(['set_updater_endpoints', 'download_and_install']);
    expect(vi.mocked(trackEvent).mock.calls).toEqual([['update_action', { step: 'install', result: 'success', auto_update: 'off' }]]);
    expect(store.$state).toMatchObject({ status: 'available', available: false, downloadReady: false, progress: 100, downloadedBytes: null });
  });
});
