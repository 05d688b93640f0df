// The feedback form's rules: what may be sent, the payload with the installation facts of the
// analytics launch cache, and how long the page waits for the back end.
import { readLaunchCache } from '../analytics';
import type { FeedbackPayload, FeedbackProperties } from '../bridge';

export interface FeedbackForm {
  name: string;
  email: string;
  message: string;
}

// The back end gives up on the feedback service after 15 s; the page waits a little longer, so that
// the back end's own answer normally decides, and never waits for ever on a lost answer.
export const feedbackTimeoutMs = 16_000;

const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isValidEmail(email: string): boolean {
  return emailPattern.test(email.trim());
}

// The message key of the first problem of the form, or null when it may be sent.
export function formProblem(form: FeedbackForm): string | null {
  const email = form.email.trim();
  if (email === '') return 'newMode.feedback.emailRequired';
  if (!isValidEmail(email)) return 'newMode.feedback.emailInvalid';
  if (form.message.trim() === '') return 'newMode.feedback.messageRequired';
  return null;
}

const propertyKeys = ['os', 'os_version', 'app_version', 'ip', 'distinct_id', 'anonymous_id'] as const;

export function feedbackPayload(form: FeedbackForm): FeedbackPayload {
  const cache = readLaunchCache();
  const properties = {} as Record<(typeof propertyKeys)[number], string | null>;
  for (const key of propertyKeys) {
    // The back end takes text or null: a damaged field must not get every send refused.
    const value = cache?.[key];
    properties[key] = typeof value === 'string' ? value : null;
  }
  const name = form.name.trim();
  return {
    message: form.message.trim(),
    email: form.email.trim(),
    ...(name === '' ? {} : { name }),
    properties: properties as FeedbackProperties,
  };
}

// Hints name the keys the dialog really answers to on this platform.
export function sendHint(mac: boolean): string {
  return mac ? '⌘ / Ctrl + Enter to send' : 'Ctrl + Enter to send';
}
