// The usage events the UI store reports: when runs begin and end, panels open and skills switch.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { trackEvent } from '../analytics';
import { installHost, type FakeHost } from '../testing/fakeHost';
import { useNewUiStore } from './newUi';
import { useRecordingStore } from './recording';

vi.mock('../analytics', async (original) => ({ ...(await original<typeof import('../analytics')>()), trackEvent: vi.fn() }));

let host: FakeHost;
const events = () =>
  vi.mocked(trackEvent).mock.calls.map(([name, properties]) => [name, properties ?? {}] as [string, Record<string, unknown>]);
const names = () => events().map(([name]) => name);

beforeEach(() => {
  ({ host } = installHost());
  setActivePinia(createPinia());
  for (const cmd of ['stop_runtime_task', 'set_target_spec', 'set_config', 'show_fx_capture_overlay', 'check_input_monitoring_permission']) {
    host.answers.set(cmd, () => null);
  }
  host.answers.set('start_click_unlimited', () => ({ status: 'Running' }));
  host.answers.set('stop_click', () => ({ status: 'Stopped' }));
  vi.mocked(trackEvent).mockClear();
});
afterEach(() => vi.unstubAllGlobals());

describe('usage runs', () => {
  it('bracket an Auto Click run with run_start and run_end, ended by the stop source', async () => {
    const ui = useNewUiStore();
    await ui.toggleMainAction('user');
    await ui.toggleMainAction('hotkey');
    const [start, end] = events();
    expect(start).toEqual(['run_start', { run_id: expect.stringMatching(/^run_\d+_001$/), run_type: 'auto_click' }]);
    expect(end).toEqual(['run_end', { run_id: start![1]!.run_id, run_type: 'auto_click', duration_ms: expect.any(Number), end_reason: 'f8_stop' }]);
    expect(ui.usageRun).toBeNull();
  });

  it('end a run still current with "error" before the next begins, and a failed stop with "error"', async () => {
    const ui = useNewUiStore();
    ui.beginUsageRun('replay');
    ui.beginUsageRun('find_click');
    expect(events().map(([name, p]) => [name, p!.run_type, p!.end_reason])).toEqual([
      ['run_start', 'replay', undefined],
      ['run_end', 'replay', 'error'],
      ['run_start', 'find_click', undefined],
    ]);
    ui.endUsageRun('finish');
    ui.endUsageRun('finish');
    expect(names().filter((n) => n === 'run_end')).toHaveLength(2);

    vi.mocked(trackEvent).mockClear();
    host.answers.set('stop_click', () => {
      throw 'loop state broken';
    });
    await ui.toggleMainAction('user');
    await ui.toggleMainAction('user');
    expect(events()[1]).toEqual(['run_end', expect.objectContaining({ run_type: 'auto_click', end_reason: 'error' })]);
  });

  it.each([
    ['find_click', 'onRuntimeResult', { status: 'Completed', latency_ms: 812.5 }, 'finish', 812.5],
    ['find_click', 'onRuntimeResult', { status: 'Aborted', stop_reason: 'user_stop', latency_ms: 'x' }, 'f8_stop', undefined],
    ['replay', 'onReplayResult', { status: 'aborted', stop_reason: 'skill-switch' }, 'switch_skill', undefined],
    ['record', 'onRecordingResult', { status: 'completed', stop_reason: 'user_stop', duration_ms: 4000, events_count: 0 }, 'finish', 4000],
  ] as const)('of type %s end from %s', (type, handler, payload, reason, duration) => {
    const ui = useNewUiStore();
    ui.beginUsageRun(type);
    ui[handler]({ ...payload });
    const end = events().find(([name]) => name === 'run_end')!;
    expect(end[1]).toMatchObject({ run_type: type, end_reason: reason });
    if (duration !== undefined) expect(end[1]!.duration_ms).toBe(duration);
    expect(names()).not.toContain('record_saved');
  });

  it.each([
    ['its maximum duration', 'max_duration', 'finish'],
    ['the panic hotkey', 'panic_hotkey', 'f8_stop'],
    ['a lost window', 'window_not_found', 'error'],
    ['no reason given', null, 'error'],
  ])('end an Auto Click run that stopped by itself with %s by its reason', async (_what, reason, endReason) => {
    const ui = useNewUiStore();
    await ui.toggleMainAction('user');
    ui.onClickStatusChanged('Idle', reason);
    expect(ui.phase).toBe('idle');
    const [start, end] = events();
    expect(end).toEqual(['run_end', { run_id: start![1]!.run_id, run_type: 'auto_click', duration_ms: expect.any(Number), end_reason: endReason }]);
    expect(ui.usageRun).toBeNull();
    // The next start begins a run of its own without closing an old one as an error.
    await ui.toggleMainAction('user');
    expect(names()).toEqual(['run_start', 'run_end', 'run_start']);
  });

  it('leave a run of another type alone, and report a saved recording with its record id', () => {
    const ui = useNewUiStore();
    ui.beginUsageRun('replay');
    ui.onRecordingResult({ status: 'completed' });
    expect(names()).toEqual(['run_start']);
    ui.endUsageRun('finish');

    const recording = useRecordingStore();
    recording.sessionsById = { s1: { sessionId: 's1', startedAt: '2025-01-01T00:00:00Z', order: 3 } } as never;
    ui.beginUsageRun('record');
    ui.onRecordingResult({ status: 'completed', session_id: 's1', events_count: 5 });
    expect(events().at(-1)).toEqual(['record_saved', { record_id: 'rec_1735689600_003', save_mode: 'auto' }]);
  });
});

describe('a Find & Click run whose result comes first', () => {
  // The back end may report a run that failed at once before the page has its start's answer.
  it.each([
    ['a result during the wait for the answer', false],
    ['the result of an earlier run still owed, then its own', true],
  ])('counts %s', async (_what, earlierOwed) => {
    const store = useNewUiStore();
    store.activeSkill = 'find-click';
    store.findTargets = [{ id: 'x', ref: 'templates/a.png', imageUrl: '', createdAt: 1 }];
    store.hasTarget = true;
    store.phase = 'armed';
    if (earlierOwed) store.beginUsageRun('find_click');
    host.answers.set('get_config', () => ({ behavior: { runtimeTrackingEnabled: false }, preference: {} }));
    host.answers.set('set_config', () => ({}));
    host.answers.set('run_runtime_task', () => {
      if (earlierOwed) store.onRuntimeResult({ status: 'aborted', stop_reason: 'user_stop' });
      store.onRuntimeResult({ status: 'failed', stop_reason: 'locate_failed', latency_ms: 3 });
      return null;
    });
    await store.toggleMainAction();
    await vi.waitFor(() => expect(store.savedTrackingEnabled).toBeNull());
    expect(store.phase).toBe('armed');
    expect(store.usageRun).toBeNull();
    const runs = events().map(([name, p]) => [name, p.end_reason]);
    expect(runs).toEqual([
      ...(earlierOwed ? [['run_start', undefined], ['run_end', 'f8_stop']] : []),
      ['run_start', undefined],
      ['run_end', 'error'],
    ]);
    expect(host.argsOf('set_config').filter((a) => 'runtimeTrackingEnabled' in (a.behavior as object)).at(-1)).toEqual({
      behavior: { runtimeTrackingEnabled: false },
    });
  });
});

describe('panels and skills', () => {
  it('report each opening of a named panel, and none for closing, replay settings or accuracy', async () => {
    const ui = useNewUiStore();
    ui.toggleSkillMenu();
    ui.toggleSkillMenu();
    ui.openSettings();
    ui.openFeedback();
    ui.openAutoClickSettings();
    ui.openAutoClickSettings();
    ui.openSelectRecording();
    ui.openReplaySettings();
    host.answers.set('get_config', () => ({ behavior: {}, preference: {} }));
    await ui.openTargetAccuracy();
    ui.activeSkill = 'find-click';
    await ui.openCaptureOverlay();
    expect(events()).toEqual(
      ['skill_palette', 'settings', 'feedback', 'auto_click_params', 'record_picker', 'capture'].map((overlay) => ['overlay_open', { overlay }]),
    );
  });

  it('report a skill switch with the usage names, and nothing for the active skill', () => {
    const ui = useNewUiStore();
    ui.setSkill('auto-click');
    ui.setSkill('find-click');
    ui.setSkill('record');
    expect(events()).toEqual([
      ['skill_switch', { from_skill: 'auto_click', to_skill: 'find_click', source: 'palette' }],
      ['skill_switch', { from_skill: 'find_click', to_skill: 'record', source: 'palette' }],
    ]);
  });
});
