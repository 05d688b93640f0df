import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../testing/fakeHost';
import * as bridge from './index';
import type { StartRecordingOptions } from './index';

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost();
  vi.stubGlobal('window', { __VELTO_IPC__: host });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('invoke', () => {
  it('sends the command and its argument object and resolves with the answer', async () => {
    host.answers.set('get_platform', () => 'windows');
    await expect(bridge.getPlatform()).resolves.toBe('windows');
    expect(host.calls).toEqual([{ cmd: 'get_platform', args: {} }]);
  });

  it('fails with the command error value unchanged, text or object', async () => {
    host.answers.set('minimize_to_tray', () => {
      throw 'window is gone';
    });
    host.answers.set('get_config', () => {
      throw { error_code: 'X' };
    });
    await expect(bridge.minimizeToTray()).rejects.toBe('window is gone');
    await expect(bridge.getConfig()).rejects.toEqual({ error_code: 'X' });
  });

  it('fails when the page runs without the host bridge', async () => {
    vi.stubGlobal('window', {});
    await expect(bridge.getPlatform()).rejects.toThrow('the host bridge is not available');
  });
});

describe('optional arguments', () => {
  // Each wrapper gets, in turn, no value, null, an empty text and a real value.
  type Text = string | null | undefined;
  const cases: Array<[string, (v: unknown) => Promise<unknown>, string, unknown]> = [
    ['stop_click', (v) => bridge.stopClick(v as Text), 'source', 'hotkey'],
    ['stop_runtime_task', (v) => bridge.stopRuntimeTask(v as Text), 'source', 'user'],
    ['stop_recording_replay', (v) => bridge.stopRecordingReplay(v as Text), 'source', 'user'],
    ['start_recording', (v) => bridge.startRecording(v as StartRecordingOptions | null), 'options', { targetHwnd: 7 }],
  ];
  it.each(cases)('%s leaves its optional argument out when absent, null or empty', async (cmd, wrapper, key, value) => {
    host.answers.set(cmd, () => null);
    await wrapper(undefined);
    await wrapper(null);
    await wrapper('');
    await wrapper(value);
    expect(host.calls.map((c) => c.args)).toEqual([{}, {}, {}, { [key]: value }]);
  });

  it('set_updater_endpoints follows the same rule inside its update result', async () => {
    host.answers.set('set_updater_endpoints', () => null);
    await expect(bridge.setUpdaterEndpoints('')).resolves.toEqual({ ok: true });
    await bridge.setUpdaterEndpoints('https://u.example/latest.json');
    expect(host.calls.map((c) => c.args)).toEqual([{}, { endpoints: 'https://u.example/latest.json' }]);
  });

  it('set_config sends the caller object itself as the argument object', async () => {
    host.answers.set('set_config', (args) => args);
    await bridge.setConfig({ preference: { theme: 'dark' } });
    expect(host.calls[0]).toEqual({ cmd: 'set_config', args: { preference: { theme: 'dark' } } });
  });

  it('submit_fx_capture_rect sends the rectangle and the image reference', async () => {
    host.answers.set('submit_fx_capture_rect', () => null);
    await bridge.submitFxCaptureRect({ x: 10, y: 20, w: 30, h: 40 }, '/tmp/a.png');
    expect(host.calls[0].args).toEqual({ rect: { x: 10, y: 20, w: 30, h: 40 }, imageRef: '/tmp/a.png' });
  });

  it('submit_fx_capture_rect leaves the image reference out when there is no snapshot', async () => {
    host.answers.set('submit_fx_capture_rect', () => null);
    await bridge.submitFxCaptureRect({ x: 1, y: 2, w: 5, h: 5 }, null);
    expect(host.calls[0].args).toEqual({ rect: { x: 1, y: 2, w: 5, h: 5 } });
  });
});

describe('error codes and update results', () => {
  it.each([
    [{ error_code: 'UPDATER_CHECK_FAILED' }, 'UPDATER_CHECK_FAILED'],
    [{ errorCode: 'E2' }, 'E2'],
    [{ error_code: null }, 'unknown'],
    [{ error_code: 'A', errorCode: 'B' }, 'A'],
    ['UPDATER_CHECK_FAILED: plain text', 'unknown'],
    [42, 'unknown'],
    [undefined, 'unknown'],
  ])('readErrorCode(%j) is %s', (error, code) => {
    expect(bridge.readErrorCode(error)).toBe(code);
  });

  it('update wrappers resolve with ok and, for the check, the value; failures become codes', async () => {
    host.answers.set('check_update', () => ({ available: false }));
    host.answers.set('download_update', () => {
      throw { error_code: 'UPDATER_DOWNLOAD_FAILED' };
    });
    await expect(bridge.checkUpdate()).resolves.toEqual({ ok: true, value: { available: false } });
    await expect(bridge.downloadUpdate()).resolves.toEqual({
      ok: false,
      error: { error_code: 'UPDATER_DOWNLOAD_FAILED' },
    });
    await expect(bridge.downloadAndInstall()).resolves.toEqual({ ok: false, error: { error_code: 'unknown' } });
  });
});

describe('update events', () => {
  it('the status listener skips empty payloads and stops when unlistened', async () => {
    const seen: string[] = [];
    const stop = await bridge.onUpdaterStatus((s) => seen.push(s));
    host.emit('updater.status', '');
    host.emit('updater.status', 'checking');
    host.emit('updater.payload', 'other');
    stop();
    host.emit('updater.status', 'done');
    expect(seen).toEqual(['checking']);
  });

  it('the payload listener passes any present payload', async () => {
    const seen: unknown[] = [];
    await bridge.onUpdaterPayload((p) => seen.push(p));
    host.emit('updater.payload', null);
    host.emit('updater.payload', { progress: 0 });
    expect(seen).toEqual([{ progress: 0 }]);
  });
});

describe('window helpers', () => {
  it.each([
    [' Darwin ', true],
    ['MACOS', true],
    ['windows', false],
    ['', false],
    [undefined, false],
  ])('isMacPlatformName(%j) is %s', (name, mac) => {
    expect(bridge.isMacPlatformName(name)).toBe(mac);
  });

  it('with exitApplication the close button exits at once', async () => {
    host.answers.set('get_platform', () => 'windows');
    host.answers.set('exit_app', () => null);
    await bridge.closeMainWindow('exitApplication');
    expect(host.calls.map((c) => c.cmd)).toEqual(['get_platform', 'exit_app']);
  });

  it('with minimizeToTray and a failing tray it warns twice and then exits', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    host.answers.set('get_platform', () => 'windows');
    host.answers.set('minimize_to_tray', () => {
      throw 'no tray';
    });
    host.answers.set('plugin:window|hide', () => {
      throw 'Command plugin:window|hide not allowed by ACL';
    });
    host.answers.set('exit_app', () => null);
    await bridge.closeMainWindow('minimizeToTray');
    expect(host.calls.map((c) => c.cmd)).toEqual(['get_platform', 'minimize_to_tray', 'plugin:window|hide', 'exit_app']);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['minimize to tray failed', 'hide window failed']);
  });

  it('on macOS the close button only goes to the tray, whatever the preference', async () => {
    host.answers.set('get_platform', () => 'macos');
    host.answers.set('minimize_to_tray', () => null);
    await bridge.closeMainWindow('exitApplication');
    expect(host.calls.map((c) => c.cmd)).toEqual(['get_platform', 'minimize_to_tray']);
  });

  it('joinPath and appDataFolder go through the framework path commands', async () => {
    host.answers.set('plugin:path|join', (args) => (args.paths as string[]).join('/'));
    host.answers.set('plugin:path|resolve_directory', () => '/home/u/.local/share/com.velto.app');
    await expect(bridge.joinPath('a', 'b')).resolves.toBe('a/b');
    await expect(bridge.appDataFolder()).resolves.toBe('/home/u/.local/share/com.velto.app');
    expect(host.calls[1].args).toEqual({ directory: 'AppData' });
    expect(bridge.runtimeTaskInput()).toBe('default runtime task');
  });
});
