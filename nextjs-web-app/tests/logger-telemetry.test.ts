import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Logger } from '@/lib/logger';
import { configureTelemetry, emitTelemetry, rejectionFields, uncaughtErrorFields } from '@/lib/telemetry';
import { installPage, removePage, settle } from './support/page';

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  removePage();
});

describe('Logger', () => {
  it('prints from WARN up in the production build, with the level tag first', () => {
    installPage();
    const log = new Logger(true);
    log.debug('d');
    log.info('i');
    log.warn('careful', { detail: 1 });
    expect(console.log).not.toHaveBeenCalled();
    expect(console.info).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledWith('[WARN] careful', { detail: 1 });
  });

  it('prints every level otherwise', () => {
    installPage();
    const log = new Logger(false);
    log.debug('d');
    log.info('i');
    expect(console.log).toHaveBeenCalledWith('[DEBUG] d');
    expect(console.info).toHaveBeenCalledWith('[INFO] i');
  });

  it('reports an error as app_error with the first 500 characters of the message only', async () => {
    const calls = installPage({ shell: true });
    const message = 'x'.repeat(499) + 'é' + 'y'.repeat(100);
    new Logger(true).error(message, { password: 'secret' });
    await settle();
    expect(calls).toEqual([
      {
        cmd: 'telemetry_emit',
        args: { level: 'error', code: 'app_error', fields: { message: 'x'.repeat(499) + 'é' } },
        text: expect.any(String),
      },
    ]);
    expect(calls[0].text).not.toContain('secret');
  });

  it('never fails when the telemetry command does', async () => {
    installPage({ shell: true, reply: () => { throw 'telemetry down'; } });
    expect(() => new Logger(true).error('still fine')).not.toThrow();
    await settle();
  });
});

describe('telemetry client', () => {
  it('sends nothing at all in an ordinary browser', async () => {
    const calls = installPage({ shell: false, extraGlobals: {} });
    await configureTelemetry({ endpoint: 'https://t', enabled: true });
    await emitTelemetry('info', 'export_started', { sources: '1' });
    new Logger(true).error('oops');
    await settle();
    expect(calls).toEqual([]);
  });

  it('sends the settings with hmacKey null when absent, and fields null when absent', async () => {
    const calls = installPage({ shell: true });
    await configureTelemetry({ endpoint: 'https://t', enabled: false });
    await emitTelemetry('warn', 'login_failed');
    expect(calls.map((c) => `${c.cmd} ${c.text}`)).toEqual([
      'telemetry_configure {"endpoint":"https://t","hmacKey":null,"enabled":false}',
      'telemetry_emit {"level":"warn","code":"login_failed","fields":null}',
    ]);
  });

  it('builds the global handlers\' fields', () => {
    const long = 'm'.repeat(600);
    const cases: Array<[string, Record<string, string>, Record<string, string>]> = [
      ['error without line', uncaughtErrorFields({ message: 'Boom', filename: 'app.js' }), { message: 'Boom', source: 'app.js', line: '' }],
      ['error with line, long message', uncaughtErrorFields({ message: long, filename: 'a.js', lineno: 42 }),
        { message: 'm'.repeat(500), source: 'a.js', line: '42' }],
      ['error without anything', uncaughtErrorFields({}), { message: '', source: '', line: '' }],
      ['rejection undefined', rejectionFields(undefined), { message: '' }],
      ['rejection Error', rejectionFields(new Error('nope')), { message: 'nope' }],
      ['rejection text', rejectionFields('plain'), { message: 'plain' }],
    ];
    for (const [name, got, expected] of cases) expect(got, name).toEqual(expected);
  });
});
