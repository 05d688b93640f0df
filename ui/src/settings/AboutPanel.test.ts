// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { useNewUiStore } from '../stores/newUi';
import { useTraceStore } from '../stores/trace';
import { useUpdateStore } from '../stores/update';
import { FakeHost } from '../testing/fakeHost';
import { mountInPage, type MountedPage } from '../testing/mountPage';
import AboutPanel from './AboutPanel.vue';
import { formatVersionLabel, renderReleaseNotes } from './releaseNotes';

vi.mock('../base/addresses', async (original) => ({
  ...(await original<typeof import('../base/addresses')>()),
  releaseApiBaseUrl: 'https://releases.test/api',
  websiteUrl: 'https://velto.test/',
}));

describe('release notes', () => {
  it.each([
    ['a heading, a paragraph and a list', '## New\r\nFaster start.\n- one\n* two\n\n1. three\n2) four', '<h4>New</h4><p>Faster start.</p><ul><li>one</li><li>two</li></ul><ul><li>three</li><li>four</li></ul>'],
    ['inline code, strong and emphasis', 'Use `a*b*` for **bold** and *slanted*', '<p>Use <code>a<em>b</em></code> for <strong>bold</strong> and <em>slanted</em></p>'],
    ['a paragraph that closes a list', '- a\nplain', '<ul><li>a</li></ul><p>plain</p>'],
    ['seven hashes as text', '####### not a heading', '<p>####### not a heading</p>'],
    ['markup as text', '<b onclick="x()">\'hi\' & bye</b>', '<p>&lt;b onclick=&quot;x()&quot;&gt;&#39;hi&#39; &amp; bye&lt;/b&gt;</p>'],
    ['blank lines only', '\n  \n', ''],
  ])('render %s', (_name, source, html) => {
    expect(renderReleaseNotes(source)).toBe(html);
  });

  it.each([
    [' V1.2.3 ', 'v1.2.3'],
    ['v0.9', 'v0.9'],
    ['2.0.0', 'v2.0.0'],
    ['  ', 'v-'],
    [null, 'v-'],
    [3, 'v-'],
  ])('label the version %j as %s', (version, label) => {
    expect(formatVersionLabel(version)).toBe(label);
  });
});

let page: MountedPage;
let fetchMock: ReturnType<typeof vi.fn>;
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

function mountPanel() {
  const host = new FakeHost();
  host.answers.set('plugin:app|version', () => 'V0.1.22');
  for (const cmd of ['check_update', 'download_and_install', 'set_auto_update_enabled', 'set_updater_endpoints', 'open_external_url']) {
    host.answers.set(cmd, () => null);
  }
  host.answers.set('check_update', () => ({ available: false, version: null, notes: null }));
  page = mountInPage(AboutPanel, {}, host);
}
const text = (selector: string) => page.wrapper.find(selector).text();
const buttons = () => page.wrapper.findAll('.new-about-card-actions button').map((b) => b.text());

beforeEach(() => {
  localStorage.clear();
  fetchMock = vi.fn(async () => json([]));
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  page?.wrapper.unmount();
  vi.unstubAllGlobals();
});

describe('the About panel', () => {
  it('shows the version label, and a script in the release notes stays inert text', async () => {
    const attack = '<script>window.pwned = 1</script>\n- <img src=x onerror="window.pwned = 2">\n# <a href="javascript:alert(1)">x</a>';
    fetchMock.mockImplementation(async () =>
      json([
        { version: '1.1.0', date: '2026-12-01', content: attack },
        { version: 'V1.0.0', content: '  ' },
        { version: 'V1.0.0', content: 'First' },
      ]),
    );
    mountPanel();
    await flushPromises();
    expect(text('.new-about-subtitle')).toBe('v0.1.22');
    expect(fetchMock).toHaveBeenCalledWith('https://releases.test/api/releases/changelog?channel=stable&limit=3&locale=en-US');
    const items = page.wrapper.findAll('.new-about-update');
    expect(items.map((i) => i.find('.new-about-version').text())).toEqual(['v1.1.0', 'v1.0.0']);
    expect(items[1]!.find('.new-about-date').exists()).toBe(false);
    const notes = items[0]!.find('.new-about-note-markdown').element;
    expect(notes.querySelectorAll('script, img, a, [onerror]')).toHaveLength(0);
    expect(notes.textContent).toContain('<script>window.pwned = 1</script>');
    expect(notes.textContent).toContain('<img src=x onerror="window.pwned = 2">');
    expect((window as unknown as { pwned?: number }).pwned).toBeUndefined();
  });

  it('reloads the changelog in the new language, and an older answer that comes late is ignored', async () => {
    const answers: Array<(r: Response) => void> = [];
    fetchMock.mockImplementation(() => new Promise<Response>((resolve) => answers.push(resolve)));
    mountPanel();
    await flushPromises();
    page.setLocale('zh-CN');
    await flushPromises();
    expect(fetchMock.mock.calls.map((c) => String(c[0]).split('locale=')[1])).toEqual(['en-US', 'zh-CN']);
    answers[1]!(json([{ version: '2.0.0', content: '新' }]));
    await flushPromises();
    answers[0]!(json([{ version: '1.0.0', content: 'old' }]));
    await flushPromises();
    expect(page.wrapper.findAll('.new-about-version').map((v) => v.text())).toEqual(['v2.0.0']);
  });

  it.each([
    ['a refused request', async () => json([{ version: '1', content: 'x' }], 500)],
    ['an answer that is no list', async () => json({ version: '1', content: 'x' })],
    ['a body that is no JSON', async () => new Response('<html>', { status: 200 })],
  ])('shows an empty list after %s', async (_name, answer) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fetchMock.mockImplementation(answer);
    mountPanel();
    await flushPromises();
    expect(page.wrapper.findAll('.new-about-update')).toHaveLength(0);
    expect(text('.new-about-section-title')).toBe('Recent Updates');
  });

  it.each([
    [{ status: 'idle' }, 'Check for new version', 'Waiting for update check', 'is-muted', ['Check updates']],
    [{ status: 'checking' }, 'Checking for updates...', 'Comparing versions with server', 'is-muted', []],
    [{ status: 'downloading' }, 'Downloading...', null, 'is-primary', []],
    [{ status: 'available', version: 'V1.3.0' }, 'Version v1.3.0 available', null, 'is-primary', ['Check updates']],
    [{ status: 'available' }, 'Update available!', null, 'is-primary', ['Check updates']],
    [{ status: 'available', version: '1.3.0', downloadReady: true }, 'Download complete', 'Velto v1.3.0 is ready to upgrade.', 'is-primary', ['Update now']],
    [{ status: 'installing' }, 'Installing...', 'Installer is running', 'is-primary', []],
    [{ status: 'error', errorCode: 'UPDATER_CHECK_FAILED' }, 'Update failed', 'Please try again later', 'is-error', ['Check updates']],
    [{ status: 'done' }, 'Up to date', 'No update required', 'is-muted', ['Check updates']],
  ] as Array<[Partial<ReturnType<typeof useUpdateStore>['$state']>, string, string | null, string, string[]]>)('shows the state %j', async (state, title, desc, tone, shown) => {
    mountPanel();
    useUpdateStore().$patch(state);
    await nextTick();
    expect(text('.new-about-status-title')).toBe(title);
    expect(page.wrapper.find('.new-about-status-subtitle').exists() ? text('.new-about-status-subtitle') : null).toBe(desc);
    expect(page.wrapper.find('.new-about-status-card').classes()).toContain(tone);
    expect(buttons()).toEqual(shown);
    expect(page.wrapper.find('.new-about-error').exists() ? text('.new-about-error') : null).toBe(
      'errorCode' in state ? 'Error code UPDATER_CHECK_FAILED' : null,
    );
  });

  it.each([
    ['a check runs', { status: 'checking' }, 1, 0],
    ['the cached package installs', { status: 'installing', downloadReady: true }, 0, 1],
    ['a download runs beside the cached package', { status: 'downloading', downloadReady: true }, 0, 1],
    ['nothing runs', { status: 'done' }, 0, 0],
    ['the package is ready', { status: 'available', downloadReady: true }, 0, 0],
  ] as Array<[string, Partial<ReturnType<typeof useUpdateStore>['$state']>, number, number]>)(
    'shows the busy spinner when %s',
    async (_name, state, beside, inButton) => {
      mountPanel();
      useUpdateStore().$patch(state);
      await nextTick();
      expect(page.wrapper.findAll('.new-about-card-actions > .new-about-spinner')).toHaveLength(beside);
      expect(page.wrapper.findAll('.new-about-update-now .new-about-spinner')).toHaveLength(inButton);
    },
  );

  it('shows the 200 by 200 logo asset', async () => {
    mountPanel();
    await flushPromises();
    const src = page.wrapper.get('.new-about-logo img').attributes('src') ?? '';
    expect(src).toMatch(/velto-logo\.png$/);
    const png = readFileSync(join(__dirname, '..', 'assets', 'velto-logo.png'));
    // The image header: width, height, 8 bits a channel, RGBA.
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([200, 200, 8, 6]);
  });

  it.each([
    [null, null, null, true, ''],
    [41.6, null, null, false, 'Download 42%'],
    [41.6, 3145728, 7654321, false, 'Download 42% (3.0 / 7.3 MB)'],
    [130, 1, 1, false, 'Download 130% (0.0 / 0.0 MB)'],
  ])('shows the download progress %s of %s / %s bytes', async (progress, downloaded, total, indeterminate, label) => {
    mountPanel();
    useUpdateStore().$patch({ status: 'downloading', progress, downloadedBytes: downloaded, contentLength: total });
    await nextTick();
    expect(page.wrapper.find('.new-about-progress-bar').classes().includes('is-indeterminate')).toBe(indeterminate);
    const width = progress === null ? 0 : Math.min(100, Math.round(progress));
    expect((page.wrapper.find('.new-about-progress-fill').element as HTMLElement).style.width).toBe(`${width}%`);
    expect(text('.new-about-progress-text')).toBe(label);
  });

  it('holds Update now back during a find-and-click run but not during a recording', async () => {
    mountPanel();
    useUpdateStore().$patch({ status: 'available', downloadReady: true, version: '1.3.0' });
    useTraceStore().addTraceEvent({ event: 'runtime.invoke', run_id: 1, payload: {} });
    await nextTick();
    const updateNow = () => page.wrapper.find('.new-about-update-now');
    expect(updateNow().attributes('disabled')).toBeDefined();
    expect(text('.new-about-blocked')).toBe('Runtime active, update paused');
    await updateNow().trigger('click');
    expect(page.host.commands()).not.toContain('download_and_install');

    useTraceStore().addTraceEvent({ event: 'runtime.result', run_id: 1, payload: { status: 'Completed' } });
    const ui = useNewUiStore();
    ui.activeSkill = 'record';
    await nextTick();
    expect(page.wrapper.find('.new-about-blocked').exists()).toBe(false);
    await updateNow().trigger('click');
    await flushPromises();
    expect(page.host.commands()).toContain('download_and_install');
  });

  it('switches auto update, checks by hand and opens the two links', async () => {
    mountPanel();
    await flushPromises();
    const toggle = page.wrapper.find('.new-about-switch');
    expect([toggle.attributes('aria-checked'), toggle.attributes('title')]).toEqual(['true', 'On']);
    await toggle.trigger('click');
    expect([toggle.attributes('aria-checked'), toggle.attributes('title')]).toEqual(['false', 'Off']);
    expect(page.host.argsOf('set_auto_update_enabled')).toEqual([{ enabled: false }]);
    await page.wrapper.find('.new-about-check').trigger('click');
    await flushPromises();
    expect(text('.new-about-status-title')).toBe('Up to date');
    await page.wrapper.find('.new-about-text-link--center').trigger('click');
    await page.wrapper.find('.new-about-footer .new-about-text-link').trigger('click');
    expect(page.host.argsOf('open_external_url')).toEqual([{ url: 'https://velto.test/changelog' }, { url: 'https://velto.test/' }]);
  });
});
