// Release notes of the release service, light Markdown, turned into the little HTML the About panel
// shows: headings, paragraphs, lists, code, strong and emphasis. Every character of the source is
// escaped before any markup is added, so no tag or attribute of the notes reaches the page.

export function formatVersionLabel(value: unknown): string {
  if (typeof value !== 'string') return 'v-';
  const text = value.trim();
  if (text === '') return 'v-';
  return /^[vV]/.test(text) ? `v${text.slice(1)}` : `v${text}`;
}

const escapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => escapes[c]);
}

function inline(text: string): string {
  return escapeHtml(text)
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>');
}

export function renderReleaseNotes(source: string): string {
  const out: string[] = [];
  let items: string[] = [];
  const closeList = () => {
    if (items.length > 0) out.push(`<ul>${items.map((item) => `<li>${inline(item)}</li>`).join('')}</ul>`);
    items = [];
  };
  for (const raw of source.replace(/\r\n/g, '\n').split('\n')) {
    const line = raw.trim();
    if (line === '') {
      closeList();
      continue;
    }
    const heading = /^#{1,6}\s+(.+)$/.exec(line);
    if (heading) {
      closeList();
      out.push(`<h4>${inline(heading[1].trim())}</h4>`);
      continue;
    }
    const item = /^(?:[-*+]|\d+[.)])\s+(.+)$/.exec(line);
    if (item) {
      items.push(item[1].trim());
      continue;
    }
    closeList();
    out.push(`<p>${inline(line)}</p>`);
  }
  closeList();
  return out.join('');
}
