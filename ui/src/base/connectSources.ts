// The addresses outside the program that the pages fetch from, as the page build writes them for
// the host: the origins of the analytics service, the public-address service and the release
// service that the build configures (Vite's VITE_VELTO_* variables). The host lets the pages
// connect to these and to nothing else outside their own scheme.

export const connectSourcesFile = 'connect-sources.json';

const fetchedAddresses = ['VITE_VELTO_ANALYTICS_SERVER_URL', 'VITE_VELTO_PUBLIC_IP_URL', 'VITE_VELTO_RELEASE_API_BASE_URL'];

// The http and https origins of the configured addresses, each once, in that order; a blank or
// unreadable address adds nothing.
export function connectSourcesOf(env: Record<string, string | undefined>): string[] {
  const origins: string[] = [];
  for (const name of fetchedAddresses) {
    const text = (env[name] ?? '').trim();
    if (text === '') continue;
    let url: URL;
    try {
      url = new URL(text);
    } catch {
      continue;
    }
    if ((url.protocol === 'http:' || url.protocol === 'https:') && !origins.includes(url.origin)) origins.push(url.origin);
  }
  return origins;
}
