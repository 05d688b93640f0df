// Facts about the installation read from the web view's user-agent text; shared by the analytics
// and the update store, which builds its release address from the same words.

export function userAgent(): string {
  return typeof navigator === 'undefined' ? '' : String(navigator.userAgent ?? '');
}

export function osOfUserAgent(ua: string): string | null {
  const text = ua.toLowerCase();
  if (text.includes('windows')) return 'windows';
  if (text.includes('mac os')) return 'macos';
  if (text.includes('linux')) return 'linux';
  return null;
}

// First match wins: an ARM word before the x86 words, so "aarch64" never reads as x86.
export function archOfUserAgent(ua: string): string | null {
  const text = ua.toLowerCase();
  if (text.includes('arm') || text.includes('aarch64')) return 'arm64';
  if (['x86_64', 'win64', 'amd64', 'x64'].some((word) => text.includes(word))) return 'x64';
  if (text.includes('i686') || text.includes('x86')) return 'x86';
  return null;
}

export function osVersionOfUserAgent(ua: string): string | null {
  const windows = /windows nt ([\d.]+)/i.exec(ua);
  if (windows) return windows[1];
  const mac = /mac os x ([\d_]+)/i.exec(ua);
  if (mac) return mac[1].replace(/_/g, '.');
  return null;
}

// Not a text gives "stable"; otherwise trimmed and lower-cased, with "", "internal" and "gray" as "stable".
export function normalizeChannel(channel: unknown): string {
  if (typeof channel !== 'string') return 'stable';
  const text = channel.trim().toLowerCase();
  return text === '' || text === 'internal' || text === 'gray' ? 'stable' : text;
}
