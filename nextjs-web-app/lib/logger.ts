// The interface's logger: one instance per page, four levels. Errors are
// also reported as "app_error" telemetry events (message only, first 500
// characters; the further values never leave the page).
import { emitTelemetry } from './telemetry';
import { cut, errorText } from './text';

export enum LogLevel {
  DEBUG = 0,
  INFO = 1,
  WARN = 2,
  ERROR = 3,
}

function messageText(message: unknown): string {
  return typeof message === 'string' ? message : errorText(message);
}

export class Logger {
  private static instance: Logger | null = null;
  logLevel: LogLevel;

  constructor(production = process.env.NODE_ENV === 'production') {
    this.logLevel = production ? LogLevel.WARN : LogLevel.DEBUG;
  }

  static getInstance(): Logger {
    if (!Logger.instance) Logger.instance = new Logger();
    return Logger.instance;
  }

  debug(message: unknown, ...rest: unknown[]): void {
    if (this.logLevel <= LogLevel.DEBUG) console.log('[DEBUG] ' + messageText(message), ...rest);
  }

  info(message: unknown, ...rest: unknown[]): void {
    if (this.logLevel <= LogLevel.INFO) console.info('[INFO] ' + messageText(message), ...rest);
  }

  warn(message: unknown, ...rest: unknown[]): void {
    if (this.logLevel <= LogLevel.WARN) console.warn('[WARN] ' + messageText(message), ...rest);
  }

  error(message: unknown, ...rest: unknown[]): void {
    if (this.logLevel <= LogLevel.ERROR) console.error('[ERROR] ' + messageText(message), ...rest);
    // Not awaited: reporting never holds up or breaks the caller.
    emitTelemetry('error', 'app_error', { message: cut(messageText(message), 500) }).catch(() => {});
  }
}

export const logger = Logger.getInstance();
