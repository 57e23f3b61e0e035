import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DesktopBridge, isDesktopHost, safeInvoke } from '@/lib/desktop-bridge';
import { installPage, removePage } from './support/page';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  removePage();
});

describe('inside the desktop host', () => {
  it('sends the exact argument objects, absent arguments left out', async () => {
    const calls = installPage({ shell: true });
    await DesktopBridge.previewCsvData('/d/a.csv');
    await DesktopBridge.previewCsvData('/d/a.csv', { delimiter: '\t', hasHeaders: false, previewRows: 5, dateLocale: 'uk' });
    await DesktopBridge.previewDatabaseData({ db_type: 'sqlite' });
    await DesktopBridge.previewDatabaseData({ db_type: 'sqlite' }, { tableName: 't', previewRows: 0 });
    await DesktopBridge.previewDatabaseData({ db_type: 'sqlite' }, { query: 'select 1', previewRows: 25 });
    await DesktopBridge.generateDatasetKey('tok');
    await DesktopBridge.scanCsvFolder('/f', ';', false, 10);
    await DesktopBridge.uploadViaBackendApi('https://api', 'tok', '/a.tar.gz', 'acme-users', 'ds');
    expect(calls.map((c) => `${c.cmd} ${c.text}`)).toEqual([
      'preview_csv_data {"filePath":"/d/a.csv"}',
      'preview_csv_data {"filePath":"/d/a.csv","delimiter":"\\t","hasHeaders":false,"previewRows":5,"dateLocale":"uk"}',
      'preview_database_data {"config":{"db_type":"sqlite"},"previewRows":100}',
      'preview_database_data {"config":{"db_type":"sqlite"},"tableName":"t","previewRows":100}',
      'preview_database_data {"config":{"db_type":"sqlite"},"query":"select 1","previewRows":25}',
      'generate_dataset_key {"idToken":"tok","clientId":null}',
      'scan_csv_folder {"folderPath":"/f","delimiter":";","autoDetectDelimiter":false,"previewRows":10}',
      'upload_to_s3_via_backend_api {"apiUrl":"https://api","authToken":"tok","archivePath":"/a.tar.gz","clientId":"acme-users","datasetName":"ds"}',
    ]);
  });

  it('wraps a failing command as "{prefix}: {the command\'s error text}"', async () => {
    const cases: Array<[string, () => Promise<unknown>, unknown, string]> = [
      ['plain text rejection', () => DesktopBridge.validateCsvFile('/x.csv'), 'File does not exist',
        'Failed to validate CSV file: File does not exist'],
      ['Error rejection', () => DesktopBridge.loadConfig(), new Error('No config file found.'),
        'Failed to load config: No config file found.'],
      ['console-logged method', () => DesktopBridge.streamingNdjsonExport({}), 'Export INCOMPLETE: 2 rows',
        'Failed to perform streaming NDJSON export: Export INCOMPLETE: 2 rows'],
      ['pause', () => DesktopBridge.pauseS3Upload('u1'), 'No active upload found with id: u1',
        'Failed to pause S3 upload: No active upload found with id: u1'],
    ];
    for (const [name, run, rejection, message] of cases) {
      installPage({ shell: true, reply: () => { throw rejection; } });
      await expect(run(), name).rejects.toThrow(new Error(message));
    }
  });

  it('reports every logged failure as an app_error telemetry event except the console-logged ones', async () => {
    const calls = installPage({ shell: true, reply: (cmd) => { if (!cmd.startsWith('telemetry')) throw 'boom'; return null; } });
    await DesktopBridge.getExcelSheets('/a.xlsx').catch(() => {});
    await DesktopBridge.createDatasetArchive({}).catch(() => {});
    await new Promise((r) => setTimeout(r, 0));
    const events = calls.filter((c) => c.cmd === 'telemetry_emit').map((c) => c.args);
    expect(events).toEqual([{ level: 'error', code: 'app_error', fields: { message: 'Failed to get Excel sheets:' } }]);
  });

  it('the save dialog gives null only when the shell IPC is missing', async () => {
    installPage({ shell: true, reply: () => { throw '__DAVEVOZORAR_IPC__ is not defined'; } });
    expect(await DesktopBridge.saveFileDialog('a.csv', [{ name: 'CSV', extensions: ['csv'] }])).toBeNull();
    installPage({ shell: true, reply: () => { throw 'cannot write /home/u/.config/com.mosswickvtq.davevozorar/x'; } });
    await expect(DesktopBridge.saveFileDialog('a.csv')).rejects.toThrow(
      new Error('Failed to open save file dialog: cannot write /home/u/.config/com.mosswickvtq.davevozorar/x'),
    );
  });

  it('safeInvoke hands the rejection back unchanged', async () => {
    installPage({ shell: true, reply: () => { throw 'Command nope not found'; } });
    await expect(safeInvoke('nope')).rejects.toBe('Command nope not found');
  });

  it('pickers give the chosen path, and null when the dialog fails', async () => {
    const calls = installPage({ shell: true, reply: (cmd) => (cmd === 'plugin:dialog|open' ? '/home/u/a.xlsx' : null) });
    expect(await DesktopBridge.openExcelFileDialog()).toBe('/home/u/a.xlsx');
    expect(await DesktopBridge.selectFolderDialog('/home/u')).toBe('/home/u/a.xlsx');
    expect(calls.filter((c) => c.cmd === 'plugin:dialog|open').map((c) => c.text)).toEqual([
      '{"options":{"filters":[{"name":"Excel Files","extensions":["xlsx","xls"]}]}}',
      '{"options":{"directory":true,"multiple":false,"defaultPath":"/home/u"}}',
    ]);
    installPage({ shell: true, reply: () => { throw 'plugin:dialog|open not allowed'; } });
    expect(await DesktopBridge.openFileDialog()).toBeNull();
  });
});

describe('in an ordinary browser', () => {
  beforeEach(() => {
    installPage({ href: 'http://localhost:8080/index.html', fetch: async () => ({ ok: false, status: 404, statusText: 'Not Found', json: async () => ({}) }) });
  });

  it('guarded methods fail at once with their own message, the others through safeInvoke', async () => {
    await expect(DesktopBridge.streamingCsvExport({})).rejects.toThrow(
      new Error('Streaming export is only available in the desktop application'),
    );
    await expect(DesktopBridge.generateDatasetKey('t')).rejects.toThrow(
      new Error('Dataset key generation is only available in the desktop application'),
    );
    await expect(DesktopBridge.validateCsvFile('/a.csv')).rejects.toThrow(
      new Error('Failed to validate CSV file: Command validate_csv_file is not available in the web environment'),
    );
  });

  it('pickers answer null, the config path is /config.json and loadConfig reads over HTTP', async () => {
    expect(await DesktopBridge.openFileDialog()).toBeNull();
    expect(await DesktopBridge.selectFolderDialog()).toBeNull();
    expect(await DesktopBridge.saveFileDialog('a.csv')).toBeNull();
    expect(await DesktopBridge.getConfigPath()).toBe('/config.json');
    await expect(DesktopBridge.loadConfig()).rejects.toThrow(new Error('Failed to load config: Not Found'));
  });
});

describe('isDesktopHost', () => {
  it('follows its tests in order', () => {
    const cases: Array<[string, Parameters<typeof installPage>[0], boolean]> = [
      ['bridge globals', { shell: true, href: 'http://example.test/' }, true],
      ['internals global only', { href: 'http://example.test/', extraGlobals: { __DAVEVOZORAR_DELIVER__: () => {} } }, true],
      ['user agent', { href: 'http://example.test/', userAgent: 'Mozilla/5.0 Davevozorar/2.14' }, true],
      ['own scheme', { href: 'davevozorar://localhost/index.html' }, true],
      ['development server 3500', { href: 'http://localhost:3500/' }, true],
      ['development server 1420', { href: 'http://localhost:1420/' }, true],
      ['other local port', { href: 'http://localhost:3000/' }, false],
      ['older global', { href: 'http://example.test/', extraGlobals: { __DAVEVOZORAR_IPC__: {} } }, true],
      ['plain browser', { href: 'https://127.0.0.1:28741/' }, false],
    ];
    for (const [name, options, expected] of cases) {
      installPage(options);
      expect(isDesktopHost(), name).toBe(expected);
    }
  });
});

it('names delimiters', () => {
  const names = [',', ';', '\t', '|', '~'].map((d) => DesktopBridge.getDelimiterDisplayName(d));
  expect(names).toEqual(['Comma (,)', 'Semicolon (;)', 'Tab', 'Pipe (|)', 'Custom (~)']);
});
