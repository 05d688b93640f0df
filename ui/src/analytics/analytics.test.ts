import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHost, type FakeHost, type MemoryStorage } from '../testing/fakeHost';
import {
  endReasonFor,
  initAnalytics,
  launchCacheKey,
  nextRunId,
  recordId,
  resetAnalytics,
  runSeqKey,
  saveLaunchCache,
  trackAppLaunch,
  trackEvent,
  type AnalyticsSdk,
  type SdkOptions,
} from '.';
import type { AnalyticsSettings } from './settings';

// The kit's stand-in: records what it was given and sent, answers the ids and presets it is told.
class RecordingSdk implements AnalyticsSdk {
  options: SdkOptions | null = null;
  sent: Array<{ event: string; properties: Record<string, unknown> }> = [];
  presets: Record<string, unknown> = {};
  ids = { distinct: 'd-1', anonymous: 'a-1' };
  failInit = false;
  init(options: SdkOptions) {
    if (this.failInit) throw new Error('kit refused');
    this.options = options;
  }
  track(event: string, properties: Record<string, unknown>) {
    this.sent.push({ event, properties });
  }
  distinctId() {
    return this.ids.distinct;
  }
  anonymousId() {
    return this.ids.anonymous;
  }
  presetProperties() {
    return this.presets;
  }
}

const active: AnalyticsSettings = {
  analyticsServerUrl: 'https://collect.test/sa?project=velto&remark=online',
  analyticsEnabled: true,
  analyticsShowLog: false,
  buildChannel: 'stable',
  defaultInstallChannel: 'official_website',
  publicIpUrl: 'https://ip.test/',
};
const linuxAgent = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const windowsAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0';

let host: FakeHost;
let storage: MemoryStorage;
let sdk: RecordingSdk;
let fetchMock: ReturnType<typeof vi.fn>;

function start(settings: Partial<AnalyticsSettings> = {}, agent = linuxAgent) {
  vi.stubGlobal('navigator', { userAgent: agent, language: 'zh-CN' });
  resetAnalytics({ settings: { ...active, ...settings }, createSdk: () => sdk });
}

beforeEach(() => {
  ({ host, storage } = installHost());
  sdk = new RecordingSdk();
  fetchMock = vi.fn(async () => new Response('203.0.113.7\n', { status: 200 }));
  vi.stubGlobal('fetch', fetchMock);
  host.answers.set('plugin:app|version', () => '0.1.22');
  host.answers.set('get_install_channel', () => null);
  host.answers.set('get_os_version', () => '10.0.22631');
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the end reason of a run', () => {
  it.each([
    ['Completed', null, 'finish'],
    ['completed', 'max_retry_exceeded', 'finish'],
    ['Stopped', 'max_duration', 'finish'],
    ['aborted', 'user_stop', 'f8_stop'],
    ['Stopped', 'user', 'f8_stop'],
    ['Stopped', 'hotkey', 'f8_stop'],
    ['failed', 'window_lost', 'error'],
    ['Failed', null, 'error'],
    [undefined, undefined, 'error'],
    ['aborted', 'skill-switch', 'switch_skill'],
    ['completed', 'window_close', 'close'],
    ['aborted', 'app_exit', 'close'],
  ])('status %s with reason %s ends as %s', (status, reason, expected) => {
    expect(endReasonFor(status, reason)).toBe(expected);
  });
});

describe('run and record identifiers', () => {
  const now = Date.UTC(2025, 0, 1, 0, 0, 0, 900); // 1735689600.9 s
  it.each([
    [null, 'run_1735689600_001', '2'],
    ['7', 'run_1735689600_007', '8'],
    ['12.7', 'run_1735689600_012', '13'],
    ['1234', 'run_1735689600_1234', '1235'],
    ['0', 'run_1735689600_001', '2'],
    ['-3', 'run_1735689600_001', '2'],
    ['seven', 'run_1735689600_001', '2'],
    ['Infinity', 'run_1735689600_001', '2'],
  ])('a stored counter %j gives %s and stores %s', (stored, id, next) => {
    if (stored !== null) storage.setItem(runSeqKey, stored);
    expect(nextRunId(now)).toBe(id);
    expect(storage.getItem(runSeqKey)).toBe(next);
  });

  it.each([
    ['2025-01-01T00:00:00Z', 3, 'rec_1735689600_003'],
    [1735689600500, undefined, 'rec_1735689600_001'],
    ['not a time', 12, 'rec_1700000000_012'],
    [null, 0, 'rec_1700000000_001'],
  ])('a recording of %j with order %j is %s', (time, order, id) => {
    expect(recordId(time, order, 1700000000000)).toBe(id);
  });
});

describe('the wrapper while inactive', () => {
  it.each([
    ['no collection endpoint', { analyticsServerUrl: null }],
    ['analytics switched off', { analyticsEnabled: false }],
  ])('with %s sets nothing up, sends nothing, caches nothing and asks no public address', async (_name, settings) => {
    let created = 0;
    vi.stubGlobal('navigator', { userAgent: linuxAgent });
    resetAnalytics({ settings: { ...active, ...settings }, createSdk: () => (created++, sdk) });
    await initAnalytics();
    trackEvent('skill_switch', { from_skill: 'auto_click' });
    trackAppLaunch({ launch_reason: 'app_start' });
    expect(await saveLaunchCache()).toBeUndefined();
    expect(created).toBe(0);
    expect(sdk.sent).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(storage.getItem(launchCacheKey)).toBeNull();
    expect(host.calls).toEqual([]);
  });

  it('drops events asked for before the set-up has finished instead of queueing them', async () => {
    start();
    const setUp = initAnalytics();
    trackEvent('overlay_open', { overlay: 'settings' });
    await setUp;
    trackEvent('overlay_open', { overlay: 'feedback' });
    expect(sdk.sent.map((s) => s.properties.overlay)).toEqual(['feedback']);
  });

  it('shares one set-up between concurrent callers, and a failed set-up sends nothing', async () => {
    let created = 0;
    vi.stubGlobal('navigator', { userAgent: linuxAgent });
    resetAnalytics({ settings: active, createSdk: () => (created++, sdk) });
    await Promise.all([initAnalytics(), initAnalytics()]);
    expect(created).toBe(1);
    expect(sdk.options).toEqual({
      serverUrl: active.analyticsServerUrl,
      singlePageTracking: false,
      showLog: false,
      heatmap: false,
      scrollHeatmap: false,
    });

    sdk = new RecordingSdk();
    sdk.failInit = true;
    start();
    await initAnalytics();
    trackEvent('run_start', {});
    expect(sdk.sent).toEqual([]);
  });
});

describe('events', () => {
  it('carry the seven common properties, which win over event properties of the same name', async () => {
    start({ buildChannel: 'gray' });
    await initAnalytics();
    trackEvent('run_start', { run_id: 'run_1_001', os: 'mine', run_type: 'auto_click' });
    expect(sdk.sent).toEqual([
      {
        event: 'run_start',
        properties: {
          run_id: 'run_1_001',
          run_type: 'auto_click',
          os: 'linux',
          app_version: '0.1.22',
          build_channel: 'gray',
          os_version: null,
          arch: 'x64',
          locale: 'zh-CN',
          timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
        },
      },
    ]);
  });

  it.each([
    ['a boolean', true, true],
    ['the text " False "', ' False ', false],
    ['the number 1', 1, true],
    ['the number 0', 0, false],
    ['an unknown text', 'maybe', undefined],
    ['no flag', undefined, undefined],
  ])('send the launch pair with the first-day flag from %s', async (_name, flag, isNew) => {
    start();
    sdk.presets = flag === undefined ? {} : { $is_first_day: flag };
    await initAnalytics();
    trackAppLaunch({ launch_reason: 'app_start', ip: null });
    expect(sdk.sent.map((s) => s.event)).toEqual(['$AppStart', 'app_launch']);
    expect(sdk.sent[0]!.properties).toEqual(sdk.sent[1]!.properties);
    expect(sdk.sent[0]!.properties).toMatchObject({ launch_reason: 'app_start', ip: null, install_channel: 'official_website' });
    expect(sdk.sent[0]!.properties.is_new_user).toBe(isNew);
    expect('is_new_user' in sdk.sent[0]!.properties).toBe(isNew !== undefined);
  });

  it('report the install channel "unknown" on Windows without one, and the channel the back end gives', async () => {
    start({}, windowsAgent);
    host.answers.set('get_install_channel', () => {
      throw 'no file';
    });
    await initAnalytics();
    trackAppLaunch({});
    expect(sdk.sent[0]!.properties).toMatchObject({ install_channel: 'unknown', os: 'windows', os_version: '10.0.22631', arch: 'x64' });

    sdk = new RecordingSdk();
    host.answers.set('get_install_channel', () => '  store  ');
    start();
    await initAnalytics();
    trackAppLaunch({});
    expect(sdk.sent[0]!.properties.install_channel).toBe('store');
  });
});

describe('the launch cache', () => {
  it('holds the installation facts, the public address and the kit ids, and is replaced at every start', async () => {
    start({ buildChannel: 'gray' });
    storage.setItem(launchCacheKey, '{"old":true}');
    await initAnalytics();
    const record = await saveLaunchCache();
    expect(record).toEqual({
      os: 'linux',
      os_version: null,
      app_version: '0.1.22',
      arch: 'x64',
      channel: 'stable',
      install_channel: 'official_website',
      ip: '203.0.113.7',
      distinct_id: 'd-1',
      anonymous_id: 'a-1',
      cached_at: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
    });
    expect(JSON.parse(storage.getItem(launchCacheKey)!)).toEqual(record);
    expect(fetchMock).toHaveBeenCalledWith('https://ip.test/', expect.objectContaining({ headers: { Accept: 'text/plain' } }));
  });

  it.each([
    ['an empty answer', async () => new Response('  ', { status: 200 }), { $ip: '198.51.100.1' }, '198.51.100.1'],
    ['a refused request', async () => new Response('x', { status: 503 }), { ip: '198.51.100.2' }, '198.51.100.2'],
    ['a failed request', async () => Promise.reject(new TypeError('offline')), { $ip: '' }, null],
  ])('falls back to the kit preset address after %s', async (_name, answer, presets, ip) => {
    fetchMock.mockImplementation(answer);
    start();
    sdk.presets = presets;
    await initAnalytics();
    expect((await saveLaunchCache())?.ip).toBe(ip);
  });

  it('gives up on the public address after 3 s', async () => {
    vi.useFakeTimers();
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new Error('aborted')))),
    );
    start();
    sdk.presets = { $ip: '198.51.100.3' };
    await initAnalytics();
    const saving = saveLaunchCache();
    await vi.advanceTimersByTimeAsync(2999);
    expect(storage.getItem(launchCacheKey)).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect((await saving)?.ip).toBe('198.51.100.3');
  });

  it('asks no public address when the build gives no echo service, and takes one id for both when one is empty', async () => {
    start({ publicIpUrl: null });
    sdk.ids = { distinct: '', anonymous: 'a-9' };
    await initAnalytics();
    const record = await saveLaunchCache();
    expect(fetchMock).not.toHaveBeenCalled();
    expect(record).toMatchObject({ ip: null, distinct_id: 'a-9', anonymous_id: 'a-9' });
  });
});
