import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../bridge';
import { installHost, type FakeHost, type MemoryStorage } from '../testing/fakeHost';
import { errorCodeOf, actionErrorOf } from './errorCode';
import { forgetDataFolder } from './findTargets';
import { skillKey, useNewUiStore, type Phase, type Skill } from './newUi';
import { useRecordingStore } from './recording';

let host: FakeHost;
let storage: MemoryStorage;

beforeEach(() => {
  ({ host, storage } = installHost());
  setActivePinia(createPinia());
  forgetDataFolder();
});
afterEach(() => vi.unstubAllGlobals());

function answer(cmd: string, value: unknown) {
  host.answers.set(cmd, () => value);
}
function refuse(cmd: string, error: unknown) {
  host.answers.set(cmd, () => {
    throw error;
  });
}

describe('error codes of failures', () => {
  it.each([
    ['CAPTURE_PERMISSION_DENIED: no grant', 'CAPTURE_PERMISSION_DENIED', 'capture_permission_denied'],
    ['recording_active', 'RECORDING_ACTIVE', 'recording_active'],
    ['hook says input_monitoring_permission_denied', 'INPUT_MONITORING_PERMISSION_DENIED', 'input_monitoring_permission_denied'],
    ['accessibility_permission_denied', 'ACCESSIBILITY_PERMISSION_DENIED', 'accessibility_permission_denied'],
    [new Error('recording_not_idle'), 'RECORDING_NOT_IDLE', 'recording_not_idle'],
    [{ error_code: 'recording_empty' }, 'RECORDING_EMPTY', 'recording_empty'],
    [undefined, '', ''],
  ])('%j gives %s', (failure, code, actionError) => {
    expect(errorCodeOf(failure)).toBe(code);
    expect(actionErrorOf(failure)).toBe(actionError);
  });
});

describe('the phase of the primary action', () => {
  it.each<[string, Skill, () => void, Phase, string[]]>([
    ['Auto Click started', 'auto-click', () => answer('start_click_unlimited', { status: 'Running' }), 'running', ['stop_runtime_task', 'set_target_spec', 'start_click_unlimited']],
    ['Auto Click answered another status', 'auto-click', () => answer('start_click_unlimited', { status: 'Error' }), 'idle', ['stop_runtime_task', 'set_target_spec', 'start_click_unlimited']],
    ['Auto Click refused', 'auto-click', () => refuse('start_click_unlimited', 'ACCESSIBILITY_PERMISSION_DENIED'), 'idle', ['stop_runtime_task', 'set_target_spec', 'start_click_unlimited']],
    ['Find & Click without a target opens the overlay', 'find-click', () => answer('show_fx_capture_overlay', null), 'capturing', ['show_fx_capture_overlay']],
    ['Find & Click overlay refused', 'find-click', () => undefined, 'idle', ['show_fx_capture_overlay']],
  ])('%s', async (_name, skill, prepare, phase, commands) => {
    const store = useNewUiStore();
    store.activeSkill = skill;
    prepare();
    await store.toggleMainAction('user');
    expect(store.phase).toBe(phase);
    expect(host.commands()).toEqual(commands);
    expect(store.mainActionBusy).toBe(false);
  });

  it('records the accessibility hint when Auto Click is refused for it', async () => {
    const store = useNewUiStore();
    refuse('start_click_unlimited', 'ACCESSIBILITY_PERMISSION_DENIED');
    await store.toggleMainAction();
    expect([store.needsAccessibilityPermission, store.accessibilityHintVersion, store.lastActionError]).toEqual([true, 1, 'accessibility_permission_denied']);
  });

  it.each([
    [{ status: 'Stopped' }, 'idle'],
    [{ status: 'Running' }, 'running'],
    [undefined, 'idle'],
  ])('stopping Auto Click answered %j leaves %s', async (reply, phase) => {
    const store = useNewUiStore();
    store.phase = 'running';
    if (reply) answer('stop_click', reply);
    await store.toggleMainAction('hotkey');
    expect(store.phase).toBe(phase);
    expect(host.argsOf('stop_click')).toEqual([{ source: 'hotkey' }]);
  });

  it('drops a second press while the first still waits for the back end', async () => {
    const store = useNewUiStore();
    let release!: (value: unknown) => void;
    host.answers.set('start_click_unlimited', () => new Promise((resolve) => (release = resolve)));
    answer('stop_runtime_task', null);
    answer('set_target_spec', null);
    const first = store.toggleMainAction('user');
    await vi.waitFor(() => expect(host.commands()).toContain('start_click_unlimited'));
    await store.toggleMainAction('hotkey');
    expect(store.lastMainActionTrigger).toBe('user');
    release({ status: 'Running' });
    await first;
    expect(host.commands().filter((c) => c === 'start_click_unlimited')).toHaveLength(1);
    expect(store.phase).toBe('running');
  });

  it('returns to idle when the back end says the click loop stopped by itself', () => {
    const store = useNewUiStore();
    store.phase = 'running';
    store.onClickStatusChanged('Running');
    expect(store.phase).toBe('running');
    store.onClickStatusChanged('Stopped');
    expect(store.phase).toBe('idle');
  });
});

describe('switching skills', () => {
  it('does nothing but close the menu for the active skill, and nothing at all during a run', () => {
    const store = useNewUiStore();
    store.skillMenuOpen = true;
    store.setSkill('auto-click');
    expect(store.skillMenuOpen).toBe(false);
    expect(host.calls).toEqual([]);
    store.phase = 'running';
    store.setSkill('record');
    expect(store.activeSkill).toBe('auto-click');
  });

  it('to Find & Click with a target keeps the phase idle, stores the skill and writes the tracking mode', () => {
    const store = useNewUiStore();
    store.findTargets = [{ id: 'templates/a.png-1', ref: 'templates/a.png', imageUrl: 'asset://x', createdAt: 1 }];
    store.setSkill('find-click');
    expect([store.phase, store.hasTarget]).toEqual(['idle', true]);
    expect(storage.getItem(skillKey)).toBe('find-click');
    expect(storage.getItem('velto-tolvane-mode')).toBe('dynamic_track');
    expect(host.argsOf('set_config')).toEqual([{ behavior: { modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: 'templates/a.png' } } } }]);
  });

  it('away from Find & Click stops its run and gives the tracking setting back', async () => {
    const store = useNewUiStore();
    store.activeSkill = 'find-click';
    store.savedTrackingEnabled = false;
    store.setSkill('record');
    await vi.waitFor(() => expect(host.commands()).toEqual(['stop_runtime_task', 'set_config']));
    expect(host.argsOf('stop_runtime_task')).toEqual([{ source: 'skill-switch' }]);
    expect(host.argsOf('set_config')).toEqual([{ behavior: { runtimeTrackingEnabled: false } }]);
    expect(store.hasTarget).toBe(false);
  });

  it.each([
    ['record', 'record'],
    ['agent', 'auto-click'],
  ])('restores a stored skill %s as %s at start', (stored, skill) => {
    storage.setItem(skillKey, stored);
    const store = useNewUiStore();
    store.initSkill();
    expect(store.activeSkill).toBe(skill);
  });
});

describe('Record through the primary action', () => {
  it('refuses without input monitoring and records why', async () => {
    const store = useNewUiStore();
    store.activeSkill = 'record';
    answer('check_input_monitoring_permission', false);
    await store.toggleMainAction();
    expect([store.phase, store.lastActionError]).toEqual(['idle', 'input_monitoring_permission_denied']);
    expect(host.commands()).toEqual(['check_input_monitoring_permission']);
  });

  it('starts, then stops a recording', async () => {
    const store = useNewUiStore();
    const recording = useRecordingStore();
    recording.init();
    store.activeSkill = 'record';
    answer('check_input_monitoring_permission', true);
    answer('start_recording', { sessionId: 's', runId: 1000001, startedAt: '2026-01-01T00:00:00Z' });
    await store.toggleMainAction();
    expect([store.phase, store.isRunning]).toEqual(['running', true]);
    answer('stop_recording', { sessionId: 's', status: 'completed', stopReason: 'user_stop', eventsCount: 1, durationMs: 5, endedAt: '', events: [{ eventType: 'key.down', ts: '', timeMs: 1 }] });
    await store.toggleMainAction();
    expect([store.phase, store.isRunning, recording.status]).toEqual(['idle', false, 'Idle']);
  });
});

const capturedAnswer = { template_ref: 'templates/new.png', template_path: '/data/templates/new.png', template_w: 40, template_h: 20 };

function configWith(behavior: Partial<AppConfig['behavior']>): AppConfig {
  return { behavior, preference: {} } as unknown as AppConfig;
}

describe('storing a captured template', () => {
  it('sends the set with the new variant first, the merged colour gate, the window and the active reference', async () => {
    const store = useNewUiStore();
    store.activeSkill = 'find-click';
    answer('capture_template', capturedAnswer);
    answer('get_window_guard_for_point', { exe: 'gedit', title: 'notes' });
    answer(
      'get_config',
      configWith({
        modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: ' templates/old.png ' } },
        templateSets: [
          { id: 'other', variants: [] },
          { id: 'default', windowTarget: null, variants: [{ templateRef: 'templates/old.png', targetSpec: { match: { threshold: 0.83, colorGate: { maxHueDelta: 9 } } } }] },
        ],
      }),
    );
    answer('set_config', {});
    await store.submitFindTargetRect({ x: 11, y: 20, w: 5, h: 7 }, '/tmp/snap.png');
    expect(host.argsOf('capture_template')).toEqual([{ input: { rect: { x: 11, y: 20, w: 5, h: 7 }, imageRef: '/tmp/snap.png' } }]);
    expect(host.argsOf('get_window_guard_for_point')).toEqual([{ x: 14, y: 24 }]);
    expect(host.argsOf('set_config')[0]).toEqual({
      behavior: {
        modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: 'templates/new.png' } },
        templateSets: [
          { id: 'other', variants: [] },
          {
            id: 'default',
            windowTarget: { exe: 'gedit', title: 'notes' },
            variants: [
              {
                templateRef: 'templates/new.png',
                targetSpec: {
                  match: { threshold: 0.83, colorGate: { enabled: true, maxHueDelta: 9, minSaturation: 0.2, minValue: 0.2, minCoverage: 0.1 } },
                  captureRect: { x: 11, y: 20, w: 5, h: 7 },
                },
              },
              { templateRef: 'templates/old.png', targetSpec: { match: { threshold: 0.83, colorGate: { maxHueDelta: 9 } } } },
            ],
          },
        ],
      },
    });
    expect(store.findTargets.map((t) => [t.ref, t.imageUrl])).toEqual([['templates/new.png', 'asset://localhost/%2Fdata%2Ftemplates%2Fnew.png']]);
    expect([store.phase, store.hasTarget, store.findAccuracy]).toEqual(['armed', true, 83]);
  });

  it('on a fresh configuration makes the set with the defaults and no window', async () => {
    const store = useNewUiStore();
    store.activeSkill = 'find-click';
    answer('capture_template', capturedAnswer);
    answer('get_config', configWith({}));
    answer('set_config', {});
    await store.submitFindTargetRect({ x: 0, y: 0, w: 10, h: 10 }, null);
    expect(host.argsOf('set_config')[0]).toEqual({
      behavior: {
        modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: 'templates/new.png' } },
        templateSets: [
          {
            id: 'default',
            variants: [{ templateRef: 'templates/new.png', targetSpec: { match: { threshold: 0.75, colorGate: { enabled: true, maxHueDelta: 20, minSaturation: 0.2, minValue: 0.2, minCoverage: 0.1 } }, captureRect: { x: 0, y: 0, w: 10, h: 10 } } }],
            windowTarget: null,
          },
        ],
      },
    });
    expect(store.findAccuracy).toBe(75);
  });

  it('raises the screen-capture hint when the capture is refused for it and settles the phase', async () => {
    const store = useNewUiStore();
    store.activeSkill = 'find-click';
    store.phase = 'capturing';
    refuse('capture_template', 'CAPTURE_PERMISSION_DENIED: screen');
    await store.submitFindTargetRect({ x: 0, y: 0, w: 10, h: 10 }, null);
    expect([store.phase, store.needsScreenRecordingPermission, store.screenRecordingHintVersion]).toEqual(['idle', true, 1]);
    expect(host.commands()).toEqual(['capture_template']);
  });
});

describe('the accuracy', () => {
  it.each([
    [25, 30, 0.3],
    [100, 100, 1],
    [72.4, 72, 0.72],
    [130, 100, 1],
  ])('a chosen %d gives %d percent and threshold %d', async (chosen, percent, threshold) => {
    const store = useNewUiStore();
    answer('get_config', configWith({
      modeState: { dynamicTrack: { templateSetId: 'default', activeTemplateRef: 'templates/a.png' } },
      templateSets: [{ id: 'default', variants: [{ templateRef: 'templates/a.png', targetSpec: { match: { threshold: 0.5 }, captureRect: { x: 1, y: 2, w: 3, h: 4 } } }] }],
    }));
    answer('set_config', {});
    await store.updateFindAccuracy(chosen);
    expect(store.findAccuracy).toBe(percent);
    const sent = host.argsOf('set_config')[0] as { behavior: { templateSets: Array<{ variants: Array<{ targetSpec: { match: { threshold: number }; captureRect: unknown } }> }> } };
    expect(sent.behavior.templateSets[0]!.variants[0]!.targetSpec.match.threshold).toBe(threshold);
    expect(sent.behavior.templateSets[0]!.variants[0]!.targetSpec.captureRect).toEqual({ x: 1, y: 2, w: 3, h: 4 });
  });
});

describe('the Find & Click run', () => {
  async function runWithTracking(tracking: boolean, endBy: 'stop' | 'result') {
    const store = useNewUiStore();
    store.activeSkill = 'find-click';
    store.findTargets = [{ id: 'x', ref: 'templates/a.png', imageUrl: '', createdAt: 1 }];
    store.hasTarget = true;
    store.phase = 'armed';
    answer('get_config', configWith({ runtimeTrackingEnabled: tracking }));
    answer('set_config', {});
    answer('run_runtime_task', null);
    answer('stop_runtime_task', null);
    await store.toggleMainAction();
    expect(store.phase).toBe('running');
    if (endBy === 'stop') await store.toggleMainAction();
    else store.onRuntimeResult({ status: 'Completed' });
    await vi.waitFor(() => expect(store.savedTrackingEnabled).toBeNull());
    expect(store.phase).toBe('armed');
    return host.argsOf('set_config').filter((args) => 'runtimeTrackingEnabled' in (args.behavior as object));
  }

  it.each(['stop', 'result'] as const)('with tracking off switches it on and back after a %s', async (endBy) => {
    const writes = await runWithTracking(false, endBy);
    await vi.waitFor(() => expect(host.argsOf('set_config').filter((a) => 'runtimeTrackingEnabled' in (a.behavior as object))).toHaveLength(2));
    expect(host.argsOf('set_config').filter((a) => 'runtimeTrackingEnabled' in (a.behavior as object))).toEqual([
      { behavior: { runtimeTrackingEnabled: true } },
      { behavior: { runtimeTrackingEnabled: false } },
    ]);
    expect(writes.length).toBeGreaterThan(0);
  });

  it('with tracking on writes no tracking at all', async () => {
    expect(await runWithTracking(true, 'stop')).toEqual([]);
    expect(host.argsOf('run_runtime_task')).toEqual([{ taskInput: 'default runtime task' }]);
  });
});

describe('loading the target at start', () => {
  it.each([
    ['templates/a.png', '/home/u/.local/share/velto/templates/a.png'],
    ['templates\\b.png', '/home/u/.local/share/velto/templates/b.png'],
    ['/abs/c.png', '/abs/c.png'],
  ])('resolves %s to %s', async (ref, file) => {
    const store = useNewUiStore();
    store.activeSkill = 'find-click';
    answer('get_config', configWith({ templateSets: [{ id: 'default', variants: [{ templateRef: ref }] }] }));
    answer('plugin:path|resolve_directory', '/home/u/.local/share/velto');
    host.answers.set('plugin:path|join', (args) => (args.paths as string[]).join('/'));
    await store.initFindTargetsFromConfig();
    expect(store.findTargets.map((t) => t.imageUrl)).toEqual([`asset://localhost/${encodeURIComponent(file)}`]);
    expect([store.hasTarget, store.phase]).toEqual([true, 'armed']);
  });
});
