// Small text helpers shared by the command client, the logger and telemetry.

// The plain text of a failure: the shell's bridge rejects with the command's
// error text itself, other code with Error objects.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e === undefined || e === null) return '';
  try {
    return String(e);
  } catch {
    return '';
  }
}

// The first `max` UTF-16 code units of `text`.
export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) : text;
}
