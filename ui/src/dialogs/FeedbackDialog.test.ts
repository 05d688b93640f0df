// @vitest-environment jsdom
import { flushPromises } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { launchCacheKey, trackEvent } from '../analytics';
import type { FeedbackPayload } from '../bridge';
import { FakeHost } from '../testing/fakeHost';
import { mountInPage, toasts, type MountedPage } from '../testing/mountPage';
import { feedbackPayload, feedbackTimeoutMs, formProblem } from './feedback';
import FeedbackDialog from './FeedbackDialog.vue';

vi.mock('../analytics', async (original) => ({ ...(await original<typeof import('../analytics')>()), trackEvent: vi.fn() }));

let page: MountedPage;
let host: FakeHost;

function open(props: Record<string, unknown> = { open: true }) {
  host = new FakeHost();
  host.answers.set('get_platform', () => 'linux');
  host.answers.set('submit_feedback', () => null);
  page = mountInPage(FeedbackDialog, props, host);
}

async function fill(name: string, email: string, message: string) {
  const [nameField, emailField] = page.wrapper.findAll('input');
  await nameField!.setValue(name);
  await emailField!.setValue(email);
  await page.wrapper.find('textarea').setValue(message);
}

const submit = () => page.wrapper.find('button[type=submit]');
const ctrlEnter = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, cancelable: true }));
const closes = () => page.wrapper.findComponent(FeedbackDialog).emitted('close')?.length ?? 0;

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = '';
});
afterEach(() => {
  page?.wrapper.unmount();
  vi.mocked(trackEvent).mockClear();
  vi.useRealTimers();
});

describe('the feedback form rules', () => {
  it.each([
    ['', 'hi', 'newMode.feedback.emailRequired'],
    ['   ', '', 'newMode.feedback.emailRequired'],
    ['a@b', 'hi', 'newMode.feedback.emailInvalid'],
    ['a b@c.de', 'hi', 'newMode.feedback.emailInvalid'],
    ['a@@c.de', 'hi', 'newMode.feedback.emailInvalid'],
    [' a@c.de ', '  \n ', 'newMode.feedback.messageRequired'],
    [' a@c.de ', ' hi ', null],
  ])('an address %j with the message %j: %s', (email, message, problem) => {
    expect(formProblem({ name: '', email, message })).toBe(problem);
  });

  it('sends trimmed texts, no name key for a blank name, and the six cached facts or null', () => {
    expect(feedbackPayload({ name: '   ', email: ' a@c.de ', message: ' hi ' })).toEqual({
      message: 'hi',
      email: 'a@c.de',
      properties: { os: null, os_version: null, app_version: null, ip: null, distinct_id: null, anonymous_id: null },
    });
    localStorage.setItem(launchCacheKey, JSON.stringify({ os: 'linux', app_version: '0.1.22', ip: null, arch: 'x64', distinct_id: 'd' }));
    expect(feedbackPayload({ name: ' Ann ', email: 'a@c.de', message: 'hi' })).toEqual({
      message: 'hi',
      email: 'a@c.de',
      name: 'Ann',
      properties: { os: 'linux', os_version: null, app_version: '0.1.22', ip: null, distinct_id: 'd', anonymous_id: null },
    });
    localStorage.setItem(launchCacheKey, '[1,2]');
    expect(feedbackPayload({ name: '', email: 'a@c.de', message: 'hi' }).properties.os).toBeNull();
  });

  it.each([
    ['a number', { os: 5, app_version: '0.1.22' }, { os: null, app_version: '0.1.22' }],
    ['an object and a list', { os: { name: 'linux' }, ip: ['1.2.3.4'], distinct_id: 'd' }, { os: null, ip: null, distinct_id: 'd' }],
    ['a boolean', { anonymous_id: true, os_version: '12' }, { anonymous_id: null, os_version: '12' }],
  ])('sends a cached field holding %s as null and keeps the text fields', (_what, cache, expected) => {
    localStorage.setItem(launchCacheKey, JSON.stringify(cache));
    const properties = feedbackPayload({ name: '', email: 'a@c.de', message: 'hi' }).properties;
    expect(properties).toEqual({ os: null, os_version: null, app_version: null, ip: null, distinct_id: null, anonymous_id: null, ...expected });
    for (const value of Object.values(properties)) expect(value === null || typeof value === 'string').toBe(true);
  });
});

describe('the feedback dialog', () => {
  // The toasts hide themselves on a timer that unmounting leaves behind: on a fake clock it is
  // dropped with the clock instead of firing once the test document is gone. Only the timers: the
  // translation library reads the performance clock, which must keep running.
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));

  it('keeps the submit button disabled until the address and the message are valid, and names the real keys', async () => {
    open();
    await flushPromises();
    expect(page.wrapper.find('.new-hotkey-hint').text()).toBe('Ctrl + Enter to send');
    for (const [email, message] of [['a@b', 'hi'], ['a b@c.de', 'hi'], ['a@c.de', '   ']]) {
      await fill('', email!, message!);
      expect(submit().attributes('disabled'), `${email} / ${message}`).toBeDefined();
    }
    await fill('', 'a@c.de', 'hi');
    expect(submit().attributes('disabled')).toBeUndefined();
  });

  it('reports the first problem on Ctrl+Enter even though the button is disabled, and sends nothing', async () => {
    open();
    await fill('', '', 'hi');
    ctrlEnter();
    await flushPromises();
    expect(toasts()).toEqual(['Email is required.']);
    expect(host.commands()).not.toContain('submit_feedback');
  });

  it('sends once for a quick double Ctrl+Enter, then thanks, empties the form and closes', async () => {
    open();
    let answer!: (value: null) => void;
    host.answers.set('submit_feedback', () => new Promise((resolve) => (answer = resolve)));
    await fill('  ', ' a@c.de ', ' It works ');
    ctrlEnter();
    ctrlEnter();
    await nextTick();
    expect(host.argsOf('submit_feedback')).toHaveLength(1);
    expect(submit().text()).toBe('Sending...');
    expect(submit().attributes('disabled')).toBeDefined();
    answer(null);
    await flushPromises();
    expect((host.argsOf('submit_feedback')[0]!.payload as FeedbackPayload)).toEqual({
      message: 'It works',
      email: 'a@c.de',
      properties: { os: null, os_version: null, app_version: null, ip: null, distinct_id: null, anonymous_id: null },
    });
    expect(toasts()).toContain('Thanks! Feedback sent.');
    expect(vi.mocked(trackEvent).mock.calls).toEqual([['feedback_submit', { result: 'success' }]]);
    expect(closes()).toBe(1);
    expect(page.wrapper.findAll('input').map((i) => (i.element as HTMLInputElement).value)).toEqual(['', '']);
    expect((page.wrapper.find('textarea').element as HTMLTextAreaElement).value).toBe('');
  });

  it('keeps the form and stays open after a failed send, and lets the user send again', async () => {
    open();
    host.answers.set('submit_feedback', () => {
      throw 'HTTP 500 Internal Server Error';
    });
    await fill('Ann', 'a@c.de', 'hi');
    await submit().trigger('submit');
    await flushPromises();
    expect(toasts()).toEqual(['Failed to send. Please try again.']);
    expect(vi.mocked(trackEvent).mock.calls).toEqual([['feedback_submit', { result: 'error' }]]);
    expect(closes()).toBe(0);
    expect((page.wrapper.find('textarea').element as HTMLTextAreaElement).value).toBe('hi');
    expect(submit().attributes('disabled')).toBeUndefined();
  });

  it('gives up on a send the back end never answers and enables sending again', async () => {
    open();
    host.answers.set('submit_feedback', () => new Promise(() => undefined));
    await fill('', 'a@c.de', 'hi');
    ctrlEnter();
    await vi.advanceTimersByTimeAsync(feedbackTimeoutMs - 1);
    expect(submit().text()).toBe('Sending...');
    await vi.advanceTimersByTimeAsync(1);
    await flushPromises();
    expect(submit().text()).toBe('Submit');
    expect(submit().attributes('disabled')).toBeUndefined();
    expect(toasts()).toEqual(['Failed to send. Please try again.']);
    ctrlEnter();
    expect(host.argsOf('submit_feedback')).toHaveLength(2);
  });

  it('closes when the window loses focus or the backdrop is clicked, and listens to no key while closed', async () => {
    open();
    window.dispatchEvent(new Event('blur'));
    expect(closes()).toBe(1);
    await page.wrapper.find('.new-modal-backdrop').trigger('click');
    expect(closes()).toBe(2);
    await page.wrapper.find('.new-modal').trigger('click');
    expect(closes()).toBe(2);

    page.wrapper.unmount();
    open({ open: false });
    expect(page.wrapper.find('.new-modal').exists()).toBe(false);
    window.dispatchEvent(new Event('blur'));
    ctrlEnter();
    await flushPromises();
    expect(closes()).toBe(0);
    expect(toasts()).toEqual([]);
  });
});
