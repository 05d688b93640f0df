// The update state of the main page and its three steps: check, download, install. It mirrors the
// back end's "updater.status" and "updater.payload" events, keeps the auto-update choice, tells the
// back end where the release description for this installation lives, and checks once by itself
// shortly after start when auto update is on. Installing is always the user's step.
import { defineStore } from 'pinia';
import { readLaunchCache, trackEvent } from '../analytics';
import { archOfUserAgent, normalizeChannel, osOfUserAgent, userAgent } from '../analytics/environment';
import { joinUrl, releaseApiBaseUrl } from '../base/addresses';
import {
  checkUpdate,
  downloadAndInstall,
  downloadUpdate,
  onUpdaterPayload,
  onUpdaterStatus,
  setAutoUpdateEnabled,
  setUpdaterEndpoints,
  type UnlistenFn,
  type UpdateCallResult,
  type UpdaterPayload,
} from '../bridge';
import { writeKey } from '../base/storage';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'done' | 'error';
export type UpdateStep = 'check' | 'download' | 'install';

export const autoUpdateKey = 'velto-auto-update';
export const autoCheckDelayMs = 5000;

// The address of the release description for this installation, or null without a platform or an
// architecture (or without a release service in this build).
export function buildUpdateEndpoint(baseUrl: string | null = releaseApiBaseUrl): string | null {
  if (baseUrl === null) return null;
  const cache = readLaunchCache();
  const ua = userAgent();
  const present = (key: string) => cache !== null && cache[key] !== undefined && cache[key] !== null;
  const platform = present('os') ? String(cache!.os) : osOfUserAgent(ua);
  const arch = present('arch') ? String(cache!.arch) : archOfUserAgent(ua);
  if (!platform || !arch) return null;
  const query = new URLSearchParams({ platform, arch, channel: normalizeChannel(cache?.channel) });
  const install = typeof cache?.install_channel === 'string' ? cache.install_channel.trim() : '';
  if (install !== '') query.append('install_channel', install);
  return `${joinUrl(baseUrl, 'releases/latest')}?${query.toString()}`;
}

function readStoredChoice(): boolean {
  // Read directly: a storage that refuses must show as "init auto update failed".
  return localStorage.getItem(autoUpdateKey) !== 'false';
}

// Timer, subscriptions and flags live beside the store: they are not state that a view shows.
interface Private {
  initialized: boolean;
  autoCheckDone: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  subscriptions: UnlistenFn[];
}
const privates = new WeakMap<object, Private>();
function own(store: object): Private {
  let found = privates.get(store);
  if (!found) privates.set(store, (found = { initialized: false, autoCheckDone: false, timer: null, subscriptions: [] }));
  return found;
}

export const useUpdateStore = defineStore('updater', {
  state: () => ({
    status: 'idle' as UpdateStatus,
    available: false,
    version: null as string | null,
    notes: null as string | null,
    progress: null as number | null,
    downloadedBytes: null as number | null,
    contentLength: null as number | null,
    downloadReady: false,
    errorCode: null as string | null,
    autoUpdateEnabled: true,
  }),
  actions: {
    applyStatus(status: string) {
      this.status = status as UpdateStatus;
      if (status === 'available') this.available = true;
      if (status === 'downloading' || status === 'installing') this.errorCode = null;
      if (status === 'done') this.progress = null;
      if (status === 'checking' || status === 'error') this.downloadReady = false;
    },
    applyPayload(payload: UpdaterPayload) {
      const has = (key: string) => Object.prototype.hasOwnProperty.call(payload, key);
      if (typeof payload.version === 'string') this.version = payload.version;
      if (has('notes')) this.notes = payload.notes ?? null;
      if (has('progress')) this.progress = payload.progress ?? null;
      if (has('downloaded_bytes')) this.downloadedBytes = payload.downloaded_bytes ?? null;
      if (has('content_length')) this.contentLength = payload.content_length ?? null;
      if (has('downloaded_ready')) this.downloadReady = Boolean(payload.downloaded_ready);
      if (typeof payload.error_code === 'string' && payload.error_code !== '') {
        this.errorCode = payload.error_code;
        this.status = 'error';
      }
    },
    async init() {
      const hidden = own(this);
      if (hidden.initialized) return;
      hidden.initialized = true;
      try {
        hidden.subscriptions.push(await onUpdaterStatus((status) => this.applyStatus(status)));
      } catch (error) {
        console.warn('listen updater.status failed', error);
      }
      try {
        hidden.subscriptions.push(await onUpdaterPayload((payload) => this.applyPayload(payload)));
      } catch (error) {
        console.warn('listen updater.payload failed', error);
      }
      try {
        await this.setAutoUpdate(readStoredChoice());
      } catch (error) {
        console.warn('init auto update failed', error);
      }
      await this.syncEndpoint();
      this.scheduleAutoCheck();
    },
    dispose() {
      const hidden = own(this);
      if (hidden.timer !== null) clearTimeout(hidden.timer);
      hidden.timer = null;
      for (const stop of hidden.subscriptions.splice(0)) stop();
      hidden.autoCheckDone = false;
      hidden.initialized = false;
    },
    async setAutoUpdate(enabled: boolean) {
      this.autoUpdateEnabled = enabled;
      writeKey(autoUpdateKey, enabled ? 'true' : 'false');
      const result = await setAutoUpdateEnabled(enabled);
      if (!result.ok) console.warn('set auto update failed', result.error?.error_code);
    },
    scheduleAutoCheck() {
      const hidden = own(this);
      if (hidden.timer !== null) clearTimeout(hidden.timer);
      hidden.timer = null;
      if (!this.autoUpdateEnabled || hidden.autoCheckDone) return;
      hidden.timer = setTimeout(() => {
        hidden.timer = null;
        if (hidden.autoCheckDone || !this.autoUpdateEnabled) return;
        hidden.autoCheckDone = true;
        void this.check();
      }, autoCheckDelayMs);
    },
    async syncEndpoint() {
      const endpoint = buildUpdateEndpoint();
      if (endpoint === null) return;
      const result = await setUpdaterEndpoints(endpoint);
      if (!result.ok) console.warn('set updater endpoints failed', result.error?.error_code);
    },
    refreshEndpoint() {
      return this.syncEndpoint();
    },
    // Counts the step's outcome; a failed step leaves the store in error with the back end's code.
    passed(step: UpdateStep, result: UpdateCallResult<unknown>): boolean {
      trackEvent('update_action', { step, result: result.ok ? 'success' : 'error', auto_update: this.autoUpdateEnabled ? 'on' : 'off' });
      if (result.ok) return true;
      this.status = 'error';
      this.errorCode = result.error?.error_code ?? 'unknown';
      return false;
    },
    clearProgress() {
      this.errorCode = null;
      this.progress = null;
      this.downloadedBytes = null;
      this.contentLength = null;
      this.downloadReady = false;
    },
    async check() {
      const hidden = own(this);
      if (hidden.timer !== null) clearTimeout(hidden.timer);
      hidden.timer = null;
      hidden.autoCheckDone = true;
      await this.syncEndpoint();
      this.clearProgress();
      this.status = 'checking';
      const result = await checkUpdate();
      if (!this.passed('check', result)) return;
      if (result.value?.available) {
        this.available = true;
        this.version = result.value.version ?? null;
        this.notes = result.value.notes ?? null;
        this.status = 'available';
        await this.download();
      } else {
        this.available = false;
        this.status = 'done';
      }
    },
    async download() {
      await this.syncEndpoint();
      this.clearProgress();
      this.status = 'downloading';
      const result = await downloadUpdate();
      if (!this.passed('download', result)) return;
      this.downloadReady = true;
      this.status = 'available';
    },
    async install() {
      await this.syncEndpoint();
      this.errorCode = null;
      this.downloadedBytes = null;
      this.contentLength = null;
      this.downloadReady = false;
      const result = await downloadAndInstall();
      if (!this.passed('install', result)) return;
      this.available = false;
    },
  },
});
