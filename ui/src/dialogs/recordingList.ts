// The recording list's items: kept recordings newest first (at most five), their labels, the time
// label of their start, and the id under which a pick is reported.
import type { SavedRecording } from '../stores/recording';

export interface RecordingItem {
  id: string;
  createdAt: string | null;
  order: number | null;
}

const shownItems = 5;
const weekdays = {
  en: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'],
  zh: ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六'],
};

const timeOf = (text: string | null) => {
  const time = text ? Date.parse(text) : NaN;
  return Number.isFinite(time) ? time : 0;
};

export function recordingItems(sessions: Record<string, SavedRecording>): RecordingItem[] {
  return Object.values(sessions)
    .map((s) => ({
      id: s.sessionId,
      createdAt: typeof s.startedAt === 'string' && s.startedAt !== '' ? s.startedAt : null,
      order: typeof s.order === 'number' && Number.isFinite(s.order) ? s.order : null,
    }))
    .sort((a, b) => timeOf(b.createdAt) - timeOf(a.createdAt))
    .slice(0, shownItems);
}

export function itemLabel(title: string, item: RecordingItem): string {
  return item.order !== null && item.order !== 0 ? `${title} ${item.order}` : title;
}

const isChinese = (locale: string) => locale.toLowerCase().startsWith('zh');

// "-" without a readable time; the time alone today, "Yesterday" and the time, a weekday and the
// time within the week, the date otherwise (also for a time in the future).
export function timeLabel(createdAt: string | null, locale: string, now: Date = new Date()): string {
  const time = createdAt ? new Date(createdAt) : null;
  if (!time || Number.isNaN(time.getTime())) return '-';
  const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((midnight(now) - midnight(time)) / 86_400_000);
  const clock = time.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
  const zh = isChinese(locale);
  if (days === 0) return clock;
  if (days === 1) return `${zh ? '昨天' : 'Yesterday'} ${clock}`;
  if (days >= 2 && days <= 6) return `${(zh ? weekdays.zh : weekdays.en)[time.getDay()]} ${clock}`;
  if (zh) return `${time.getMonth() + 1}月${time.getDate()}日`;
  return time.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
}

// "rec_" + the start in whole seconds (now without one) + "_" + the order padded to three digits.
export function recordId(item: RecordingItem, now: number = Date.now()): string {
  const created = item.createdAt ? Date.parse(item.createdAt) : NaN;
  const seconds = Math.floor((Number.isFinite(created) ? created : now) / 1000);
  return `rec_${seconds}_${String(item.order ?? 1).padStart(3, '0')}`;
}
