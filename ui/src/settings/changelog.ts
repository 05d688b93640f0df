// The changelog of the About panel: the three newest stable releases from the release service,
// each with its version label, date and notes turned into escaped HTML.
import { joinUrl } from '../base/addresses';
import { formatVersionLabel, renderReleaseNotes } from './releaseNotes';

export interface ChangelogItem {
  version: string;
  date: string;
  notesHtml: string;
}

export function changelogUrl(baseUrl: string, locale: string): string {
  const query = new URLSearchParams({ channel: 'stable', limit: '3', locale: locale === 'zh-CN' ? 'zh-CN' : 'en-US' });
  return `${joinUrl(baseUrl, 'releases/changelog')}?${query.toString()}`;
}

// The entries of an answer in their order; entries with blank notes are left out.
export function changelogItems(entries: unknown): ChangelogItem[] {
  if (!Array.isArray(entries)) return [];
  const items: ChangelogItem[] = [];
  for (const entry of entries) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { version, date, content } = entry as Record<string, unknown>;
    const text = typeof content === 'string' ? content.trim() : '';
    if (text === '') continue;
    const notesHtml = renderReleaseNotes(text);
    if (notesHtml === '') continue;
    items.push({ version: formatVersionLabel(version), date: typeof date === 'string' ? date : '', notesHtml });
  }
  return items;
}

export async function fetchChangelog(url: string): Promise<ChangelogItem[]> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`load changelog failed: ${response.status}`);
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = [];
  }
  return changelogItems(body);
}

export const mebibytes = (bytes: number) => (bytes / 1048576).toFixed(1);
