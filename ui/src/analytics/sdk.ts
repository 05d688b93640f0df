// What the analytics wrapper needs of a product-analytics kit, and the small kit the pages use:
// each event is one JSON POST to the collection endpoint. Tests put a recording kit in its place.
import { readKey, writeKey } from '../base/storage';

export interface SdkOptions {
  serverUrl: string;
  singlePageTracking: false;
  showLog: boolean;
  heatmap: false;
  scrollHeatmap: false;
}

export interface AnalyticsSdk {
  init(options: SdkOptions): Promise<void> | void;
  track(event: string, properties: Record<string, unknown>): void;
  distinctId(): string;
  anonymousId(): string;
  // Among them the client IP (`$ip` or `ip`) and the first-day flag `$is_first_day`.
  presetProperties(): Record<string, unknown>;
}

export const anonymousIdKey = 'velto-analytics-anonymous-id';
export const firstDayKey = 'velto-analytics-first-day';

function localDay(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

function randomId(): string {
  const crypto = globalThis.crypto;
  if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export class HttpAnalyticsSdk implements AnalyticsSdk {
  private serverUrl = '';
  private showLog = false;
  private id = '';
  private firstDay = '';

  init(options: SdkOptions): void {
    if (typeof fetch !== 'function') throw new Error('no fetch in this page');
    this.serverUrl = options.serverUrl;
    this.showLog = options.showLog;
    this.id = readKey(anonymousIdKey) ?? '';
    if (this.id === '') {
      this.id = randomId();
      writeKey(anonymousIdKey, this.id);
    }
    this.firstDay = readKey(firstDayKey) ?? '';
    if (this.firstDay === '') {
      this.firstDay = localDay(new Date());
      writeKey(firstDayKey, this.firstDay);
    }
  }

  track(event: string, properties: Record<string, unknown>): void {
    const body = JSON.stringify({ event, distinct_id: this.id, anonymous_id: this.id, time: Date.now(), properties });
    if (this.showLog) console.info('[analytics] track', event, properties);
    fetch(this.serverUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, keepalive: true }).catch(
      (error) => {
        if (this.showLog) console.warn('[analytics] send failed', error);
      },
    );
  }

  distinctId(): string {
    return this.id;
  }

  anonymousId(): string {
    return this.id;
  }

  presetProperties(): Record<string, unknown> {
    return { $is_first_day: this.firstDay !== '' && this.firstDay === localDay(new Date()) };
  }
}
