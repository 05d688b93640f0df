// The page's usage analytics: the one-time facts about the installation, the kit's set-up, the
// common properties of every event, the launch cache that the update store and the feedback dialog
// read, run and record identifiers, and why a run ended. Nothing here ever fails its caller: every
// failure only leaves an event or a value out.
import { getAppVersion, getInstallChannel, getOsVersion } from '../bridge';
import { readJson } from '../base/storage';
import { archOfUserAgent, normalizeChannel, osOfUserAgent, osVersionOfUserAgent, userAgent } from './environment';
import { HttpAnalyticsSdk, type AnalyticsSdk } from './sdk';
import { buildSettings, type AnalyticsSettings } from './settings';

export { normalizeChannel } from './environment';
export type { AnalyticsSdk, SdkOptions } from './sdk';

export const launchCacheKey = 'velto-analytics-launch-cache';
export const runSeqKey = 'velto-analytics-run-seq';
export const publicIpTimeoutMs = 3000;

export interface LaunchCache {
  os: string | null;
  os_version: string | null;
  app_version: string | null;
  arch: string | null;
  channel: string;
  install_channel: string | null;
  ip: string | null;
  distinct_id: string | null;
  anonymous_id: string | null;
  cached_at: string;
}

export interface CommonProperties {
  app_version: string | null;
  build_channel: string | null;
  os: string | null;
  os_version: string | null;
  arch: string | null;
  locale: string | null;
  timezone: string | null;
}

interface Environment {
  app_version: string | null;
  os: string | null;
  os_version: string | null;
  arch: string | null;
  rawInstallChannel: string | null;
}

export interface AnalyticsDependencies {
  settings: AnalyticsSettings;
  createSdk: () => AnalyticsSdk;
}

const defaults: AnalyticsDependencies = { settings: buildSettings, createSdk: () => new HttpAnalyticsSdk() };

let deps = defaults;
let environment: Environment = emptyEnvironment();
let environmentStarted = false;
let sdk: AnalyticsSdk | null = null;
let initializing: Promise<void> | null = null;

function emptyEnvironment(): Environment {
  return { app_version: null, os: null, os_version: null, arch: null, rawInstallChannel: null };
}

// A fresh wrapper, as at the start of a page's life; tests give their own kit and settings.
export function resetAnalytics(overrides: Partial<AnalyticsDependencies> = {}): void {
  deps = { ...defaults, ...overrides };
  environment = emptyEnvironment();
  environmentStarted = false;
  sdk = null;
  initializing = null;
}

export function isAnalyticsActive(): boolean {
  return deps.settings.analyticsEnabled && deps.settings.analyticsServerUrl !== null;
}

function ready(): AnalyticsSdk | null {
  return isAnalyticsActive() ? sdk : null;
}

const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const nonEmpty = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

async function collectEnvironment(): Promise<void> {
  if (environmentStarted) return;
  environmentStarted = true;
  const ua = userAgent();
  environment.app_version = await getAppVersion().then(textOrNull, () => null);
  environment.os = osOfUserAgent(ua);
  environment.os_version = osVersionOfUserAgent(ua);
  if (environment.os === 'windows') {
    environment.os_version = await getOsVersion().then(textOrNull, () => osVersionOfUserAgent(ua));
  }
  environment.arch = archOfUserAgent(ua);
  environment.rawInstallChannel = await getInstallChannel().then(textOrNull, () => null);
}

export function commonProperties(): CommonProperties {
  let locale: string | null = null;
  if (typeof navigator !== 'undefined' && navigator.language) locale = navigator.language;
  else if (typeof document !== 'undefined' && document.documentElement?.lang) locale = document.documentElement.lang;
  let timezone: string | null = null;
  try {
    timezone = Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    timezone = null;
  }
  return {
    app_version: environment.app_version,
    build_channel: deps.settings.buildChannel,
    os: environment.os,
    os_version: environment.os_version,
    arch: environment.arch,
    locale,
    timezone,
  };
}

export function resolveInstallChannel(): string | null {
  const raw = environment.rawInstallChannel?.trim() ?? '';
  if (raw !== '') return raw;
  return environment.os === 'windows' ? 'unknown' : deps.settings.defaultInstallChannel;
}

export function initAnalytics(): Promise<void> {
  if (!isAnalyticsActive() || sdk) return Promise.resolve();
  if (initializing) return initializing;
  const settings = deps.settings;
  initializing = (async () => {
    try {
      await collectEnvironment();
      const kit = deps.createSdk();
      await kit.init({
        serverUrl: settings.analyticsServerUrl!,
        singlePageTracking: false,
        showLog: settings.analyticsShowLog,
        heatmap: false,
        scrollHeatmap: false,
      });
      sdk = kit;
    } catch (error) {
      console.warn('[analytics] init failed', error);
    } finally {
      initializing = null;
    }
  })();
  return initializing;
}

export function trackEvent(name: string, properties: Record<string, unknown> = {}): void {
  const kit = ready();
  if (!kit) return;
  try {
    kit.track(name, { ...properties, ...commonProperties() });
  } catch (error) {
    console.warn('[analytics] track failed', name, error);
  }
}

function presets(kit: AnalyticsSdk): Record<string, unknown> {
  try {
    return kit.presetProperties() ?? {};
  } catch {
    return {};
  }
}

function firstDayFlag(value: unknown): boolean | undefined {
  if (typeof value === 'boolean') return value;
  if (typeof value === 'string') {
    const text = value.trim().toLowerCase();
    if (text === 'true') return true;
    if (text === 'false') return false;
  }
  if (value === 1) return true;
  if (value === 0) return false;
  return undefined;
}

export function trackAppLaunch(properties: Record<string, unknown> = {}): void {
  const kit = ready();
  if (!kit) return;
  const firstDay = firstDayFlag(presets(kit).$is_first_day);
  const installChannel = resolveInstallChannel();
  console.info('[analytics] app_launch preset $is_first_day', firstDay);
  const all: Record<string, unknown> = { ...properties };
  if (installChannel !== null) all.install_channel = installChannel;
  if (firstDay !== undefined) all.is_new_user = firstDay;
  Object.assign(all, commonProperties());
  for (const name of ['$AppStart', 'app_launch']) {
    try {
      kit.track(name, { ...all });
    } catch (error) {
      console.warn('[analytics] track failed', name, error);
    }
  }
}

// The caller's public address as the echo service answers it; null without an address, on a
// status outside 2xx, an empty body, a failure or no answer within 3 s.
export async function fetchPublicIp(): Promise<string | null> {
  const url = deps.settings.publicIpUrl;
  if (url === null || typeof fetch !== 'function') return null;
  const abort = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => abort?.abort(), publicIpTimeoutMs);
  try {
    const response = await fetch(url, { headers: { Accept: 'text/plain' }, signal: abort?.signal });
    if (!response.ok) return null;
    const body = (await response.text()).trim();
    return body === '' ? null : body;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// Builds and stores the launch record; undefined while inactive or not initialised, null on failure.
export async function saveLaunchCache(): Promise<LaunchCache | null | undefined> {
  const kit = ready();
  if (!kit) return undefined;
  try {
    await collectEnvironment();
    const common = commonProperties();
    const preset = presets(kit);
    const ip = (await fetchPublicIp()) ?? nonEmpty(preset.$ip) ?? nonEmpty(preset.ip);
    const distinct = nonEmpty(kit.distinctId());
    const anonymous = nonEmpty(kit.anonymousId());
    const record: LaunchCache = {
      os: common.os,
      os_version: common.os_version,
      app_version: common.app_version,
      arch: common.arch,
      channel: normalizeChannel(common.build_channel),
      install_channel: resolveInstallChannel(),
      ip,
      distinct_id: distinct ?? anonymous,
      anonymous_id: anonymous ?? distinct,
      cached_at: new Date().toISOString(),
    };
    localStorage.setItem(launchCacheKey, JSON.stringify(record));
    return record;
  } catch (error) {
    console.warn('[analytics] save launch cache failed', error);
    return null;
  }
}

// The stored launch record as an object, or null when it is missing or not a JSON object.
export function readLaunchCache(): Record<string, unknown> | null {
  const value = readJson(launchCacheKey);
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

const pad3 = (n: number) => String(n).padStart(3, '0');
const seconds = (ms: number) => Math.floor(ms / 1000);

export function nextRunId(now: number = Date.now()): string {
  let next = 1;
  try {
    const stored = Number(localStorage.getItem(runSeqKey));
    if (Number.isFinite(stored) && stored > 0) next = Math.max(1, Math.trunc(stored));
    localStorage.setItem(runSeqKey, String(next + 1));
  } catch {
    // storage refused: the run still gets an identifier
  }
  return `run_${seconds(now)}_${pad3(next)}`;
}

// "rec_", the whole seconds of `time` (now when missing or unreadable), "_" and the order number.
export function recordId(time: string | number | null | undefined, order: number | null | undefined, now = Date.now()): string {
  const parsed = typeof time === 'number' ? time : typeof time === 'string' ? Date.parse(time) : NaN;
  const at = Number.isFinite(parsed) ? parsed : now;
  const number = typeof order === 'number' && Number.isFinite(order) && order > 0 ? Math.trunc(order) : 1;
  return `rec_${seconds(at)}_${pad3(number)}`;
}

export type EndReason = 'switch_skill' | 'close' | 'finish' | 'f8_stop' | 'error';

export function endReasonFor(status?: string | null, reason?: string | null): EndReason {
  const s = (status ?? '').toLowerCase();
  const r = (reason ?? '').toLowerCase();
  if (r.includes('skill') || r.includes('switch')) return 'switch_skill';
  if (r.includes('close') || r.includes('exit')) return 'close';
  if (s.includes('complete') || r.includes('completed') || r.includes('max_duration')) return 'finish';
  if (s.includes('abort') || r.includes('user') || r.includes('hotkey')) return 'f8_stop';
  return 'error';
}

export function skillName(skill: string): 'auto_click' | 'find_click' | 'record' {
  if (skill === 'auto-click') return 'auto_click';
  if (skill === 'find-click') return 'find_click';
  return 'record';
}
