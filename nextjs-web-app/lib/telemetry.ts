// Telemetry client: hands settings, the sign-in token and events to the
// application's telemetry queue through the shell's invoke operation. It
// only acts when the bridge's globals are on the window and swallows every
// failure without a trace, so reporting can never break a screen.
import { cut, errorText } from './text';
import { hasShellGlobals, shellInterface } from './shell-globals';

export type TelemetryLevel = 'debug' | 'info' | 'warn' | 'error';

export interface TelemetrySettings {
  endpoint: string;
  hmacKey?: string;
  enabled: boolean;
}

const MESSAGE_LIMIT = 500;

function send(cmd: string, args: Record<string, unknown>): Promise<void> {
  try {
    if (!hasShellGlobals()) return Promise.resolve();
    const shell = shellInterface();
    if (!shell) return Promise.resolve();
    return shell.invoke(cmd, args).then(
      () => undefined,
      () => undefined,
    );
  } catch {
    return Promise.resolve();
  }
}

export function configureTelemetry(settings: TelemetrySettings): Promise<void> {
  return send('telemetry_configure', {
    endpoint: settings.endpoint,
    hmacKey: settings.hmacKey ?? null,
    enabled: settings.enabled,
  });
}

// Null clears the stored token or client.
export function setTelemetryToken(idToken: string | null, clientId: string | null): Promise<void> {
  return send('telemetry_set_token', { idToken, clientId });
}

export function emitTelemetry(
  level: TelemetryLevel,
  code: string,
  fields?: Record<string, string> | null,
): Promise<void> {
  return send('telemetry_emit', { level, code, fields: fields ?? null });
}

let handlersInstalled = false;

// The fields of an "uncaught_error" event, from the window's error event.
export function uncaughtErrorFields(e: { message?: unknown; filename?: unknown; lineno?: unknown }) {
  const present = (v: unknown) => v !== undefined && v !== null && v !== '' && v !== 0;
  return {
    message: cut(typeof e.message === 'string' ? e.message : '', MESSAGE_LIMIT),
    source: typeof e.filename === 'string' ? e.filename : '',
    line: present(e.lineno) ? String(e.lineno) : '',
  };
}

// The field of an "unhandled_rejection" event, from the rejection reason.
export function rejectionFields(reason: unknown) {
  const message = reason instanceof Error ? reason.message : reason === undefined || reason === null ? '' : errorText(reason);
  return { message: cut(message, MESSAGE_LIMIT) };
}

// Attaches the two global handlers once per page; the browser's own
// reporting goes on as usual.
export function installTelemetryErrorHandlers(): void {
  if (handlersInstalled || typeof window === 'undefined') return;
  handlersInstalled = true;
  window.addEventListener('error', (e: ErrorEvent) => {
    void emitTelemetry('error', 'uncaught_error', uncaughtErrorFields(e));
  });
  window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    void emitTelemetry('error', 'unhandled_rejection', rejectionFields(e.reason));
  });
}
