// @vitest-environment jsdom
// The decrypt, SQL-connections and CSV-import screens rendered in a DOM
// inside the real provider tree, with a stand-in for the desktop shell's
// bridge that records each command and can deliver events to the page.
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import shipped from '@/public/config.json';
import { AppFrame } from '@/components/shell/AppFrame';
import { SpaRouter } from '@/components/shell/SpaRouter';
import { CsvImportPage } from '@/components/csv-import/CsvImportPage';
import { noSignInSource, registerSignInSource } from '@/lib/auth/sign-in-source';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
type Call = { cmd: string; args: Record<string, unknown> };
let calls: Call[];
let listeners: Map<string, (e: { payload: unknown }) => void>;

function installShell(reply: (cmd: string, args: Record<string, unknown>) => unknown) {
  calls = [];
  listeners = new Map();
  (window as unknown as Record<string, unknown>).__DAVEVOZORAR__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      const copy = JSON.parse(JSON.stringify(args));
      calls.push({ cmd, args: copy });
      return reply(cmd, copy);
    },
    listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    emit: async () => null,
  };
}

async function until(what: string, test: () => boolean, ms = 3000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${container.textContent}`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

function show(element: React.ReactElement) {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(element));
}

const text = () => container.textContent ?? '';
const button = (caption: string) => {
  const b = Array.from(container.querySelectorAll('button')).find((x) => x.textContent?.trim() === caption);
  if (!b) throw new Error(`no button "${caption}" in: ${text()}`);
  return b;
};
const byId = <T extends HTMLElement>(id: string) => container.querySelector(`#${id}`) as T;

function enter(el: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string) {
  const proto = Object.getPrototypeOf(el);
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}
const click = (el: HTMLElement) => act(() => el.click());

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  vi.stubGlobal('fetch', async () => ({ ok: true, status: 200, statusText: 'OK', json: async () => JSON.parse(JSON.stringify(shipped)) }));
  window.location.hash = '';
  sessionStorage.clear();
  localStorage.clear();
});
afterEach(async () => {
  act(() => root.unmount());
  container.remove();
  await new Promise((r) => setTimeout(r, 150));
  delete (window as unknown as Record<string, unknown>).__DAVEVOZORAR__;
  registerSignInSource(noSignInSource);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// Frame commands answered the same way for every screen.
function frame(cmd: string): unknown {
  if (cmd === 'load_config') return JSON.parse(JSON.stringify(shipped));
  return null;
}

describe('the SQL connections screen', () => {
  it('saves a tested connection without its password, and deletes it after confirmation', async () => {
    let answer: unknown = { success: false, message: 'Connection failed', error_details: 'Login failed for user', connection_time_ms: 0 };
    installShell((cmd) => (cmd === 'test_database_connection' ? answer : frame(cmd)));
    window.location.hash = '#/data-extract/connections';
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the empty list', () => text().includes('No SQL Connections') && text().includes('0 saved connections'));
    click(button('Create Your First Connection'));

    // A connection string or a named pipe takes the place of host and port only.
    click(container.querySelector('input[type="checkbox"]') as HTMLInputElement);
    expect([!!byId('conn-string'), !!byId('conn-host'), !!byId('conn-database'), !!byId('conn-auth')]).toEqual([true, false, true, true]);
    click(container.querySelector('input[type="checkbox"]') as HTMLInputElement);
    enter(byId('conn-method'), 'named_pipes');
    expect(byId<HTMLInputElement>('conn-pipe').placeholder).toBe('\\\\.\\pipe\\MSSQL$SQLEXPRESS\\sql\\query');
    expect(byId('conn-host')).toBeNull();
    enter(byId('conn-method'), 'tcp');

    enter(byId('conn-name'), 'HR');
    enter(byId('conn-type'), 'mysql');
    expect(byId<HTMLInputElement>('conn-port').value).toBe('3306');
    enter(byId('conn-type'), 'sqlserver');
    enter(byId('conn-database'), 'hr');
    enter(byId('conn-user'), 'sa');
    enter(byId('conn-password'), 'S3cret!');
    expect(button('Save Connection').disabled).toBe(true);

    click(button('Test Connection'));
    await until('the failed pill', () => text().includes('Connection Failed'));
    expect(container.querySelector('[title="Login failed for user"]')).not.toBeNull();
    expect(button('Save Connection').disabled).toBe(true);

    answer = { success: true, message: 'Connected successfully to SQL Server: 16', connection_time_ms: 42 };
    click(button('Test Connection'));
    await until('the passed pill', () => text().includes('Connected (42ms)'));
    expect(text()).toContain('Database connection successful! (42ms)');
    expect(calls.filter((c) => c.cmd === 'test_database_connection').at(-1)!.args).toEqual({
      config: {
        db_type: 'sqlserver', host: 'localhost', port: 1433, database: 'hr', username: 'sa', password: 'S3cret!',
        use_connection_string: false, ssl_mode: 'prefer', connection_timeout: 30, auth_method: 'sql',
        connection_method: 'tcp', named_pipe_path: '',
      },
    });
    // A change after the test keeps the result.
    enter(byId('conn-schema'), 'dbo');
    expect(button('Save Connection').disabled).toBe(false);
    click(button('Save Connection'));
    await until('the card', () => text().includes('1 saved connection') && text().includes('localhost:1433'));
    expect(text()).toContain('Schema: dbo');
    expect(text()).toContain('Last test passed');
    const stored = localStorage.getItem('sqlConnections')!;
    expect(stored).not.toContain('S3cret!');
    expect(JSON.parse(stored)[0]).toMatchObject({ name: 'HR', password: '', schema: 'dbo', lastTestSuccess: true });

    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);
    click(button('Delete'));
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to delete this connection?');
    expect(text()).toContain('1 saved connection');
    confirm.mockReturnValue(true);
    click(button('Delete'));
    await until('the empty list again', () => text().includes('No SQL Connections'));
    expect(JSON.parse(localStorage.getItem('sqlConnections')!)).toEqual([]);
  });
});

describe('the CSV import page', () => {
  const found = [
    { file_name: 'a.csv', file_path: '/in/a.csv', estimated_rows: 10, columns: [{ name: 'id', type: 'integer', nullable: false }], table_name: 'a', detected_delimiter: ',', delimiter_confidence: 1 },
    { file_name: 'b.tsv.csv', file_path: '/in/b.tsv.csv', estimated_rows: 5, columns: [{ name: 'x', type: 'string', nullable: true }], table_name: 'b', detected_delimiter: '\t', delimiter_confidence: 0.5 },
  ];

  it('scans a folder, sends the chosen delimiter and shows progress and the result', async () => {
    let finish: (v: unknown) => void = () => {};
    installShell((cmd, args) => {
      if (cmd === 'plugin:dialog|open') return '/in';
      if (cmd === 'scan_csv_folder') return found;
      if (cmd === 'import_csv_to_sqlserver') return new Promise((r) => (finish = r));
      return frame(cmd);
    });
    show(<AppFrame><CsvImportPage /></AppFrame>);
    await until('the page', () => text().includes('CSV to SQL Server Import'));
    click(button('Select Folder'));
    await until('the folder', () => text().includes('Selected: /in') && text().includes('Folder selected successfully'));
    enter(byId('csv-preview-rows'), '0');
    expect(byId<HTMLInputElement>('csv-preview-rows').value).toBe('100');
    click(button('Scan for CSV Files'));
    await until('the files', () => text().includes('Found 2 CSV file(s) in the selected folder'));
    expect(calls.find((c) => c.cmd === 'scan_csv_folder')!.args).toEqual({ folderPath: '/in', autoDetectDelimiter: true, previewRows: 100 });
    expect(text()).toContain('(Detected: Tab, 50% confidence)');
    const choice = container.querySelector('[aria-label="Delimiter for a.csv"]') as HTMLSelectElement;
    const tabChoice = container.querySelector('[aria-label="Delimiter for b.tsv.csv"]') as HTMLSelectElement;
    expect(tabChoice.selectedOptions[0].textContent).toBe('Tab');
    enter(choice, ';');

    enter(byId('csv-auth'), 'windows');
    expect(byId('csv-user')).toBeNull();
    enter(byId('csv-database'), 'staging');
    expect(button('Import 2 CSV File(s)').disabled).toBe(false);
    click(button('Import 2 CSV File(s)'));
    await until('the import call', () => calls.some((c) => c.cmd === 'import_csv_to_sqlserver'));
    const sent = calls.find((c) => c.cmd === 'import_csv_to_sqlserver')!.args.config as Record<string, unknown>;
    expect((sent.csv_files as { detected_delimiter: string }[]).map((f) => f.detected_delimiter)).toEqual([';', '\t']);
    expect(sent.database_config).toMatchObject({ database: 'staging', auth_method: 'windows', username: '', password: '' });

    await until('the listener', () => listeners.has('csv-import-progress'));
    act(() => listeners.get('csv-import-progress')!({
      payload: { current_file: 'a.csv', files_processed: 1, total_files: 2, rows_loaded: 1500, rows_converted: 1200, rows_imported: 1000, total_rows: 15, status: 'Importing', percentage: 46.66 },
    }));
    expect(text()).toContain('Current File: a.csv');
    expect(text()).toContain('46.7%');
    expect(text()).toContain(`Loaded: ${(1500).toLocaleString()}`);

    await act(async () => finish({ success: true, message: 'done', files_processed: 2, total_rows_imported: 15, tables_created: ['a', 'b'], errors: [] }));
    await until('the result', () => text().includes('Import Successful!'));
    expect(text()).toContain('Import completed successfully! Processed 2 files and imported 15 rows.');
    expect(text()).not.toContain('Import Progress');
  });

  it('shows only the desktop notice outside the desktop host', async () => {
    show(<AppFrame><CsvImportPage /></AppFrame>);
    await until('the notice', () => text().includes('Desktop App Required'));
    expect(text()).not.toContain('Select Folder');
  });
});

describe('the decrypt screen', () => {
  it("offers the selected client's datasets only and says when there are none", async () => {
    const at = '2025-06-01T10:00:00.000Z';
    const ds = (id: string, clientId: string, key?: string) => ({
      id, name: `Set ${id}`, description: '', periodStart: at, periodEnd: at, financialYear: 2025, spansMultipleYears: false,
      dataSources: [], clientId, encryptedDataKey: key, createdAt: at, updatedAt: at,
    });
    localStorage.setItem('dataSets', JSON.stringify([ds('d1', 'acme', 'k1'), ds('d2', 'other', 'k2'), ds('d3', 'acme')]));
    installShell(frame);
    registerSignInSource({
      readSession: async () => ({ user: { username: 'u', userId: 's' }, clientIds: ['acme'] }),
      getIdToken: async () => 'tok',
      signOutEverywhere: async () => {},
    });
    window.location.hash = '#/data-extract/decrypt';
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the screen', () => text().includes('CSV Decryption') && text().includes('Source Dataset *'));
    const options = Array.from(byId<HTMLSelectElement>('decrypt-dataset').options);
    expect(options.map((o) => o.textContent!.split(' · ')[0])).toEqual(['Select the dataset this file was exported from...', 'Set d1', 'Set d3']);
    expect(options[2].disabled).toBe(true);
    expect(options[2].textContent).toMatch(/ — no encryption key$/);
    expect(text()).toContain('Showing datasets for the current client (acme) only');
    expect(text()).not.toContain('No datasets found for this client.');
    expect(Array.from(byId<HTMLSelectElement>('decrypt-delimiter').options).find((o) => o.textContent === 'Tab (\\t)')!.value).toBe('\t');
  });

  it('analyses the chosen file, decrypts the selected columns and shows the result and progress', async () => {
    const at = '2025-06-01T10:00:00.000Z';
    localStorage.setItem('dataSets', JSON.stringify([{
      id: 'd1', name: 'People', description: '', periodStart: at, periodEnd: at, financialYear: 2025, spansMultipleYears: false,
      dataSources: [], clientId: 'acme', encryptedDataKey: 'k1', createdAt: at, updatedAt: at,
    }]));
    let finish: (v: unknown) => void = () => {};
    installShell((cmd) => {
      if (cmd === 'plugin:dialog|open') return 'C:\\data\\export.csv';
      if (cmd === 'validate_csv_file') return { is_valid: true, error: null };
      if (cmd === 'preview_csv_data') return { columns: [{ name: 'id' }, { name: 'email_encrypted' }], rows: [], total_rows: 5 };
      if (cmd === 'decrypt_csv') return new Promise((r) => (finish = r));
      return frame(cmd);
    });
    registerSignInSource({
      readSession: async () => ({ user: { username: 'u', userId: 's' }, clientIds: ['acme'] }),
      getIdToken: async () => 'tok',
      signOutEverywhere: async () => {},
    });
    window.location.hash = '#/data-extract/decrypt';
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the screen', () => text().includes('Source Dataset *'));
    expect(button('Analyze File').disabled).toBe(true);
    click(button('Browse'));
    await until('the file', () => text().includes('File selected successfully'));
    enter(byId('decrypt-delimiter'), '\t');
    click(button('Analyze File'));
    await until('the columns', () => text().includes('Select Columns to Decrypt (0 of 2 selected)'));
    expect(text()).toContain('Found 2 columns in the file');
    expect(button('Decrypt 0 Columns').disabled).toBe(true);
    click(button('Select All'));
    expect(text()).toContain('(2 of 2 selected)');
    click(button('Deselect All'));
    expect(text()).toContain('(0 of 2 selected)');
    click(container.querySelectorAll('main input[type="checkbox"]')[1] as HTMLInputElement);
    enter(byId('decrypt-dataset'), 'd1');
    click(button('Decrypt 1 Column'));
    await until('the call', () => calls.some((c) => c.cmd === 'decrypt_csv'));
    expect(button('Decrypting...').disabled).toBe(true);
    expect(calls.find((c) => c.cmd === 'decrypt_csv')!.args).toEqual({
      config: {
        input_file_path: 'C:\\data\\export.csv', output_file_path: 'C:\\data\\decrypted\\export.csv', delimiter: '\t',
        has_headers: true, columns_to_decrypt: ['id'], id_token: 'tok', client_id: 'acme', encrypted_data_key: 'k1',
      },
    });
    await until('the listener', () => listeners.has('decrypt-progress'));
    act(() => listeners.get('decrypt-progress')!({ payload: { current_row: 1200, total_rows: 2400, status: 'Decrypting row 1200 of 2400', percentage: 50 } }));
    expect(text()).toContain('50.0%');
    expect(text()).toContain(`Row ${(1200).toLocaleString()} of ${(2400).toLocaleString()}`);
    await act(async () => finish({ success: true, message: 'ok', total_rows_processed: 2400, output_file_path: 'C:\\data\\decrypted\\export.csv', error: null }));
    await until('the result', () => text().includes('✓ Successfully decrypted 2400 rows'));
    expect(text()).toContain('Output file: C:\\data\\decrypted\\export.csv');
    expect(text()).toContain('Successfully decrypted 2400 rows');
  });
});
