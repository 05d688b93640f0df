// Every command failure reduced to one code, the way the pages compare failures.

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error === undefined || error === null) return '';
  if (error instanceof Error) return error.message;
  if (typeof error === 'object') {
    // The back end's refusals may come as a record that names their code.
    const record = error as Record<string, unknown>;
    for (const field of ['error_code', 'errorCode', 'message']) {
      if (typeof record[field] === 'string') return record[field] as string;
    }
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

export function errorCodeOf(error: unknown): string {
  const text = errorText(error);
  const run = /[A-Z_]{3,}/.exec(text);
  if (run) return run[0];
  if (text.includes('input_monitoring_permission_denied')) return 'INPUT_MONITORING_PERMISSION_DENIED';
  if (text.includes('accessibility_permission_denied')) return 'ACCESSIBILITY_PERMISSION_DENIED';
  return text.toUpperCase();
}

const knownActionErrors = [
  'recording_empty',
  'recording_not_found',
  'recording_not_idle',
  'input_monitoring_permission_denied',
];

// The action error the store keeps: one of the known words alone, else the whole lower-case code.
export function actionErrorOf(error: unknown): string {
  const code = errorCodeOf(error).toLowerCase();
  return knownActionErrors.find((word) => code.includes(word)) ?? code;
}
