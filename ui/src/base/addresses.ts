// The addresses of the services outside the program, fixed when the pages are built: they come from
// the build's environment (Vite's VITE_VELTO_* variables) and are empty unless a release build sets
// them; with an empty address nothing is sent and nothing is fetched. connectSources.ts lists which
// of them the pages fetch from.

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

export const buildEnv: Record<string, unknown> = (import.meta as { env?: Record<string, unknown> }).env ?? {};

// The release service's API (the release description and the changelog) and the product website.
export const releaseApiBaseUrl: string | null = readText(buildEnv.VITE_VELTO_RELEASE_API_BASE_URL);
export const websiteUrl: string | null = readText(buildEnv.VITE_VELTO_WEBSITE_URL);

// `base` followed by `path`, with exactly one "/" between them.
export function joinUrl(base: string, path: string): string {
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
}
