// The analytics and release-service settings, fixed when the pages are built. The addresses come
// from the build's environment (Vite's VITE_VELTO_* variables) and are empty unless a release build
// sets them: with an empty address nothing is sent and nothing is fetched.

export interface AnalyticsSettings {
  analyticsServerUrl: string | null;
  analyticsEnabled: boolean;
  analyticsShowLog: boolean;
  buildChannel: string | null;
  defaultInstallChannel: string | null;
  publicIpUrl: string | null;
}

// A boolean as it is; a text trimmed and lower-cased is true for "true" or "1"; anything else false.
export function readFlag(value: unknown): boolean {
  if (typeof value === 'boolean') return value;
  if (typeof value === 'string') {
    const text = value.trim().toLowerCase();
    return text === 'true' || text === '1';
  }
  return false;
}

// A text trimmed; empty or not a text counts as not set.
export function readText(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  return text === '' ? null : text;
}

const env: Record<string, unknown> = (import.meta as { env?: Record<string, unknown> }).env ?? {};

export const buildSettings: AnalyticsSettings = {
  analyticsServerUrl: readText(env.VITE_VELTO_ANALYTICS_SERVER_URL),
  analyticsEnabled: readFlag(env.VITE_VELTO_ANALYTICS_ENABLED ?? true),
  analyticsShowLog: readFlag(env.VITE_VELTO_ANALYTICS_SHOW_LOG ?? false),
  buildChannel: readText(env.VITE_VELTO_BUILD_CHANNEL ?? 'stable'),
  defaultInstallChannel: readText('official_website'),
  publicIpUrl: readText(env.VITE_VELTO_PUBLIC_IP_URL),
};

// The release service's API (the release description and the changelog) and the product website.
export const releaseApiBaseUrl: string | null = readText(env.VITE_VELTO_RELEASE_API_BASE_URL);
export const websiteUrl: string | null = readText(env.VITE_VELTO_WEBSITE_URL);

// `base` followed by `path`, with exactly one "/" between them.
export function joinUrl(base: string, path: string): string {
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
}
