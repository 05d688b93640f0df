// @vitest-environment jsdom
import { enableAutoUnmount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useNewUiStore } from '../stores/newUi';
import { newRecording, useRecordingStore, type SavedRecording } from '../stores/recording';
import { installDomHost, mountPage } from '../testing/mountPage';
import { recordId, timeLabel } from './recordingList';
import SelectRecordingModal from './SelectRecordingModal.vue';
import { trackEventKey } from './usage';

enableAutoUnmount(afterEach);

const recordingOf = (id: string, startedAt: string, order: number | null): SavedRecording => ({
  ...newRecording(id),
  startedAt,
  order,
  status: 'completed',
  events: [{ eventType: 'mouse.click', ts: startedAt, timeMs: 1 }],
});

function mountWith(recordings: SavedRecording[], selected: string | null = null) {
  const { pinia } = installDomHost();
  const store = useRecordingStore();
  store.sessionsById = Object.fromEntries(recordings.map((r) => [r.sessionId, r]));
  store.storedIds = Object.keys(store.sessionsById);
  const ui = useNewUiStore();
  ui.setSelectedRecordingId(selected);
  const track = vi.fn();
  const w = mountPage(SelectRecordingModal, pinia, { props: { open: true }, global: { provide: { [trackEventKey]: track } } });
  return { w, ui, store, track };
}
const titles = (w: ReturnType<typeof mountWith>['w']) => w.findAll('.new-recording-title').map((e) => e.text());

describe('time label', () => {
  const now = new Date(2026, 2, 20, 15, 0, 0);
  const at = (daysBefore: number) => new Date(2026, 2, 20 - daysBefore, 9, 5, 3).toISOString();
  it.each([
    { what: 'today: the time alone', created: at(0), locale: 'en-US', label: '09:05:03' },
    { what: 'yesterday in English', created: at(1), locale: 'en-US', label: 'Yesterday 09:05:03' },
    { what: 'yesterday in Chinese', created: at(1), locale: 'zh-CN', label: '昨天 09:05:03' },
    { what: 'four days ago: the weekday', created: at(4), locale: 'en-US', label: 'Mon 09:05:03' },
    { what: 'four days ago in Chinese', created: at(4), locale: 'zh-CN', label: '星期一 09:05:03' },
    { what: 'ten days ago in Chinese: the date', created: new Date(2026, 2, 5, 9).toISOString(), locale: 'zh-CN', label: '3月5日' },
    { what: 'ten days ago in English', created: at(10), locale: 'en-US', label: 'Mar 10' },
    { what: 'a time in the future: the date', created: new Date(2026, 2, 22, 9).toISOString(), locale: 'en-US', label: 'Mar 22' },
    { what: 'no time', created: null, locale: 'en-US', label: '-' },
    { what: 'an unreadable time', created: 'soon', locale: 'en-US', label: '-' },
  ])('$what', ({ created, locale, label }) => {
    expect(timeLabel(created, locale, now)).toBe(label);
  });

  it.each([
    { order: 7, end: '_007' },
    { order: 1234, end: '_1234' },
    { order: null, end: '_001' },
  ])('record id with order $order ends in $end', ({ order, end }) => {
    expect(recordId({ id: 'a', createdAt: '2026-01-01T00:00:10Z', order })).toBe(`rec_1767225610${end}`);
  });
  it('a recording without a start carries the current second', () => {
    expect(recordId({ id: 'a', createdAt: null, order: 2 }, 1_700_000_000_999)).toBe('rec_1700000000_002');
  });
});

describe('SelectRecordingModal', () => {
  const three = () => [
    recordingOf('old', '2026-01-01T10:00:00Z', 1),
    recordingOf('new', '2026-01-03T10:00:00Z', 3),
    recordingOf('mid', '2026-01-02T10:00:00Z', 2),
  ];

  it('lists newest first, an undated one last, at most five, and selects the newest', () => {
    const undated = { ...recordingOf('undated', '', 9) };
    const extra = [4, 5, 6].map((n) => recordingOf(`r${n}`, `2025-12-0${n}T10:00:00Z`, n));
    const { w, ui } = mountWith([...three(), undated, ...extra]);
    expect(titles(w)).toEqual(['Recording 3', 'Recording 2', 'Recording 1', 'Recording 6', 'Recording 5']);
    expect(ui.selectedRecordingId).toBe('new');
    expect(w.findAll('.new-recording-item')[0]!.classes()).toContain('active');
    expect(w.findAll('.new-recording-check')).toHaveLength(1);
  });

  it('picking a row selects it, reports it and closes; the selected one too; keys pick as well', async () => {
    const { w, ui, track } = mountWith(three(), 'new');
    await w.findAll('.new-recording-item')[2]!.trigger('click');
    expect(ui.selectedRecordingId).toBe('old');
    expect(track).toHaveBeenLastCalledWith('record_load', { record_id: 'rec_1767261600_001', source: 'picker' });
    await w.findAll('.new-recording-item')[2]!.trigger('keydown', { key: 'Enter' });
    await w.findAll('.new-recording-item')[1]!.trigger('keydown', { key: ' ' });
    expect(ui.selectedRecordingId).toBe('mid');
    expect(track).toHaveBeenCalledTimes(3);
    expect(w.emitted('close')).toHaveLength(3);
  });

  it('deletes only after the confirmation, shown in one row at a time, and moves the selection', async () => {
    const { w, ui, store, track } = mountWith(three(), 'new');
    const deleteIn = (row: number) => w.findAll('.new-recording-item')[row]!.get('.new-recording-delete').trigger('click');
    await deleteIn(0);
    await deleteIn(1);
    expect(w.findAll('.new-recording-delete-actions')).toHaveLength(1);
    await w.get('.new-recording-delete-cancel').trigger('click');
    expect(w.findAll('.new-recording-delete-actions')).toHaveLength(0);
    await deleteIn(0);
    await w.get('.new-recording-delete-confirm').trigger('click');
    expect(Object.keys(store.sessionsById).sort()).toEqual(['mid', 'old']);
    expect(ui.selectedRecordingId).toBe('mid');
    expect(track).not.toHaveBeenCalled();
    expect(w.emitted('close')).toBeUndefined();

    for (let left = 2; left > 0; --left) {
      await deleteIn(0);
      await w.get('.new-recording-delete-confirm').trigger('click');
    }
    expect(ui.selectedRecordingId).toBeNull();
    expect(w.get('.new-recording-empty').text()).toBe('No recordings yet.');
  });

  it('the recording in progress is kept, but the selection still moves away from it', async () => {
    const { w, ui, store } = mountWith(three(), 'new');
    store.status = 'Recording';
    store.activeSessionId = 'new';
    await w.findAll('.new-recording-item')[0]!.get('.new-recording-delete').trigger('click');
    await w.get('.new-recording-delete-confirm').trigger('click');
    expect(store.sessionsById.new).toBeDefined();
    expect(ui.selectedRecordingId).toBe('mid');
    expect(w.findAll('.new-recording-delete-actions')).toHaveLength(0);
  });

  it('closes on the backdrop and on the loss of focus, not on a click in the dialog', async () => {
    const { w } = mountWith(three());
    await w.get('.new-recording-modal').trigger('click');
    expect(w.emitted('close')).toBeUndefined();
    await w.get('.new-modal-backdrop').trigger('click');
    window.dispatchEvent(new Event('blur'));
    expect(w.emitted('close')).toHaveLength(2);
  });
});
