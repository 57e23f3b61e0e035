// @vitest-environment jsdom
// The data-source page in the real provider tree and route switch, over the
// real store; the native commands go to the real headless host of the build
// (only the file dialog is answered here). Host cases are skipped when the
// host has not been built.
import { ChildProcessWithoutNullStreams, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import shipped from '@/public/config.json';
import { AppFrame } from '@/components/shell/AppFrame';
import { SpaRouter } from '@/components/shell/SpaRouter';
import { noSignInSource, registerSignInSource } from '@/lib/auth/sign-in-source';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const repo = path.resolve(__dirname, '..', '..');
const hostPath =
  process.env.DAVEVOZORAR_HOST ?? path.join(path.resolve(repo, process.env.BUILD_DIR ?? 'build'), 'bin', 'davevozorar-host');
const haveHost = fs.existsSync(hostPath);

// The host's line protocol: one JSON request per line, one reply per id.
class Host {
  private next = 1;
  private waiting = new Map<number, (r: { ok?: unknown; err?: string }) => void>();
  constructor(private readonly child: ChildProcessWithoutNullStreams) {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const r = JSON.parse(line);
      if (typeof r.id === 'number') this.waiting.get(r.id)?.(r);
    });
  }
  async call(cmd: string, args: unknown): Promise<unknown> {
    const id = this.next++;
    const reply = await new Promise<{ ok?: unknown; err?: string }>((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
    if (reply.err !== undefined) throw reply.err;
    return reply.ok;
  }
  stop() {
    this.child.stdin.end();
  }
}

let dir: string;
let host: Host | null = null;
const calls: Array<{ cmd: string; args: Record<string, unknown>; reply?: unknown }> = [];
let picked: string | null = null;

beforeAll(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dv-sources-'));
  if (!haveHost) return;
  fs.mkdirSync(path.join(dir, 'resources'));
  fs.writeFileSync(path.join(dir, 'resources', 'config.json'), JSON.stringify(shipped));
  const child = spawn(hostPath, ['--resource-dir', path.join(dir, 'resources')], {
    env: { PATH: '/usr/bin:/bin', HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'config') } as unknown as NodeJS.ProcessEnv,
  });
  child.stderr.resume();
  host = new Host(child);
});
afterAll(() => {
  host?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

let root: Root;
let container: HTMLDivElement;
const text = () => container.textContent ?? '';

async function until(what: string, test: () => boolean, ms = 3000) {
  const end = performance.now() + ms;
  while (!test()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${text()}`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

async function showRoute(route: string) {
  window.location.hash = route;
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(<AppFrame><SpaRouter /></AppFrame>));
  await until('the signed-in client', () => sessionStorage.getItem('selected-client') === 'acme');
}

const button = (label: string) => {
  const found = Array.from(container.querySelectorAll('button')).find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}; page text: ${text()}`);
  return found;
};
const press = (label: string) => act(() => button(label).click());
const field = <T extends HTMLElement = HTMLInputElement>(id: string) => container.querySelector<T>(`#${id}`)!;
function choose(id: string, value: string) {
  act(() => {
    const s = field<HTMLSelectElement>(id);
    s.value = value;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
}
const stored = () => JSON.parse(localStorage.getItem('dataSets') ?? '[]');

function seed() {
  const at = '2025-05-01T09:00:00.000Z';
  localStorage.setItem('dataSets', JSON.stringify([{
    id: 'd1', name: 'Visits', description: '', periodStart: '2025-03-31T23:00:00.000Z', periodEnd: '2026-03-30T23:00:00.000Z',
    financialYear: 2025, spansMultipleYears: false, clientId: 'acme', dataSources: [],
    dataSourceGroups: [{
      id: 'g1', name: 'Monthly', sourceType: 'csv', memberSourceIds: [], canonicalSchema: [], memberMappings: {},
      sourceColumn: { enabled: true, columnName: '__source', labels: {} }, createdAt: at, updatedAt: at,
    }],
    createdAt: at, updatedAt: at,
  }]));
}

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  vi.stubGlobal('fetch', async () => ({ ok: true, status: 200, statusText: 'OK', json: async () => JSON.parse(JSON.stringify(shipped)) }));
  vi.stubGlobal('alert', (m: string) => { throw new Error(`unexpected alert: ${m}`); });
  sessionStorage.clear();
  localStorage.clear();
  calls.length = 0;
  registerSignInSource({
    readSession: async () => ({ user: { username: 'u1', userId: 'sub-1' }, clientIds: ['acme'] }),
    getIdToken: async () => 'id-token',
    signOutEverywhere: async () => {},
  });
  seed();
});
afterEach(async () => {
  act(() => root.unmount());
  container.remove();
  await new Promise((r) => setTimeout(r, 100));
  window.location.hash = '';
  delete (window as unknown as Record<string, unknown>).__DAVEVOZORAR__;
  registerSignInSource(noSignInSource);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function installHostBridge() {
  (window as unknown as Record<string, unknown>).__DAVEVOZORAR__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      // What the page's bridge would post: absent arguments stay absent.
      const sent = JSON.parse(JSON.stringify(args));
      const call: (typeof calls)[number] = { cmd, args: sent };
      calls.push(call);
      if (cmd === 'plugin:dialog|open') return picked;
      call.reply = await host!.call(cmd, sent);
      return call.reply;
    },
    listen: async () => () => {},
    emit: async () => null,
  };
}

describe('the data-source page', () => {
  it('reports a source that does not exist', async () => {
    await showRoute('/data-extract/dataset/d1/datasource/ds_missing');
    await until('the not-found text', () => text().includes('Data Source Not Found'));
    expect(text()).toContain('The requested data source could not be found.');
    press('Back to DataSet');
    await until('the dataset address', () => window.location.hash === '#/data-extract/dataset/d1');
  });

  it('offers the three types for a new source outside a group', async () => {
    await showRoute('/data-extract/dataset/d1/datasource/new');
    await until('the type selector', () => text().includes('Select Data Source Type'));
    expect(text()).toContain('Choose the type of data source you want to create:');
    act(() => Array.from(container.querySelectorAll('button')).find((b) => b.textContent?.startsWith('Excel File'))!.click());
    expect(text()).toContain('Create EXCEL Data Source');
    expect(text()).toContain('Type: EXCEL');
  });
});

describe.skipIf(!haveHost)('the editors against the back end', () => {
  it('a tab-separated file picked in a group gets its delimiter, previews, and is saved into the group', async () => {
    const file = path.join(dir, 'visits.tsv');
    const lines = ['id\tpostcode\tcount', ...Array.from({ length: 30 }, (_, i) => `${i}\tSW1A 2AA\t${i * 2}`)];
    fs.writeFileSync(file, lines.join('\n') + '\n');
    picked = file;
    installHostBridge();
    await showRoute('/data-extract/dataset/d1/datasource/new?group=g1');
    await until('the CSV editor', () => text().includes('Create CSV Data Source'));

    press('Browse');
    await until('the detected delimiter', () => field<HTMLSelectElement>('csv-delimiter').value === '\t');
    expect(calls.find((c) => c.cmd === 'validate_csv_file')?.args).toEqual({ filePath: file });
    expect(field('csv-name').value).toBe('visits Import');

    press('Preview Data');
    await until('the preview', () => text().includes('Showing first 10 rows of '));
    const previewCall = calls.find((c) => c.cmd === 'preview_csv_data')!;
    expect(previewCall.args).toEqual({ filePath: file, delimiter: '\t', hasHeaders: true, previewRows: 10, dateLocale: 'uk' });
    // A CSV preview hands over the command's file total, not its ten rows.
    const total = (previewCall.reply as { total_rows: number }).total_rows;
    expect(total).toBeGreaterThan(10);
    expect(text()).toContain(`Showing first 10 rows of ${total} total`);
    expect(text()).toContain('3/3 columns selected');

    // Another delimiter drops the preview; the column rules stay.
    choose('csv-delimiter', ';');
    expect(text()).not.toContain('Showing first 10 rows');
    expect(text()).toContain('3/3 columns selected');
    choose('csv-delimiter', '\t');

    press('Save');
    await until('the new address', () => /#\/data-extract\/dataset\/d1\/datasource\/ds_\d+_[0-9a-z]+$/.test(window.location.hash));
    const [set] = stored();
    const [source] = set.dataSources;
    expect(window.location.hash).toBe(`#/data-extract/dataset/d1/datasource/${source.id}`);
    expect(set.dataSourceGroups[0].memberSourceIds).toEqual([source.id]);
    expect(source).toMatchObject({ name: 'visits Import', type: 'csv', isActive: true });
    expect(source.configuration).toMatchObject({ filePath: file, delimiter: '\t', hasHeader: true });
    expect(source.configuration.importConfiguration.columns.map((c: { name: string }) => c.name)).toEqual(['id', 'postcode', 'count']);
    await until('the saved source in its editor', () => text().includes('visits Import') && text().includes('Type: CSV'));
  });

  // A SQLite file with two tables, saved as the connection "Clinic".
  function clinic() {
    const db = path.join(dir, 'clinic.sqlite');
    fs.rmSync(db, { force: true });
    spawnSync('/usr/bin/python3', ['-c', [
      'import sqlite3, sys',
      'c = sqlite3.connect(sys.argv[1])',
      'c.execute("create table patients (id integer, nhs_number text, seen date)")',
      'c.executemany("insert into patients values (?, ?, ?)", [(i, "943476591%d" % (i % 10), "2024-04-0%d" % (i % 9 + 1)) for i in range(25)])',
      'c.execute("create table visits (id integer)")',
      'c.commit()',
    ].join('\n'), db]);
    const at = '2025-05-01T09:00:00.000Z';
    localStorage.setItem('sqlConnections', JSON.stringify([{
      id: 'sqlconn_1', name: 'Clinic', dbType: 'sqlite', host: '', port: 0, database: 'clinic', username: '', password: '',
      useConnectionString: true, connectionString: db, auth_method: 'sql', connection_method: 'tcp', createdAt: at, updatedAt: at,
    }]));
    return at;
  }

  it('the wizard creates one linked source per chosen table of a saved connection', async () => {
    clinic();
    installHostBridge();
    await showRoute('/data-extract/dataset/d1/datasource/new');
    await until('the type selector', () => text().includes('Select Data Source Type'));
    act(() => Array.from(container.querySelectorAll('button')).find((b) => b.textContent?.startsWith('Database'))!.click());
    await until('the wizard', () => text().includes('Create Database Data Sources'));
    expect(button('Next: Select Tables').disabled).toBe(true);
    act(() => container.querySelector<HTMLElement>('[data-connection="sqlconn_1"]')!.click());
    expect(text()).toContain('Selected');
    press('Next: Select Tables');
    await until('the tables', () => text().includes('2 table(s) found'));
    act(() => container.querySelector<HTMLElement>('tr[data-table="patients"]')!.click());
    press('Next: Configure (1 selected)');
    expect(text()).toContain('1 table(s) selected from Clinic.');
    act(() => container.querySelector<HTMLElement>('[data-pending="patients"] .cursor-pointer')!.click());
    press('Preview Data');
    await until('the preview', () => text().includes('3/3 columns selected'));
    expect(text()).toContain('3 cols configured');
    press('Create 1 Data Source');
    await until('the dataset page', () => window.location.hash === '#/data-extract/dataset/d1');
    const [source] = stored()[0].dataSources;
    expect(source).toMatchObject({ name: 'Clinic - patients', type: 'database', isActive: true });
    expect(source.id).toMatch(/^ds_\d+_[0-9a-z]+$/);
    expect(source.configuration).toMatchObject({ connectionId: 'sqlconn_1', tableName: 'patients', useCustomQuery: false });
    expect(source.configuration.importConfiguration.totalColumns).toBe(3);
  });

  it('a linked SQLite source opens connected, lists its tables, previews one and saves only its link', async () => {
    const at = clinic();
    const sets = stored();
    sets[0].dataSources = [{
      id: 'ds_9', name: 'Patients', type: 'database', configuration: { connectionId: 'sqlconn_1', tableName: '', query: '', useCustomQuery: false },
      isActive: true, createdAt: at, updatedAt: at,
    }];
    localStorage.setItem('dataSets', JSON.stringify(sets));
    installHostBridge();
    await showRoute('/data-extract/dataset/d1/datasource/ds_9');
    await until('the linked state', () => text().includes('Connection linked'));
    expect(text()).toContain('Clinic (sqlite - :0/clinic)');

    press('Load Tables');
    await until('the table list', () => text().includes('Found 2 tables'));
    expect(text()).toContain('Found 2 table(s) in the database');
    choose('db-table', 'patients');
    press('Preview Data');
    await until('the preview', () => text().includes('Data preview loaded successfully'));
    expect(calls.find((c) => c.cmd === 'preview_database_data')?.args).toMatchObject({ tableName: 'patients', previewRows: 10 });
    expect(text()).toContain('3/3 columns selected');
    press('Auto-detect Sensitive Data');
    expect(text()).toContain('3/3 columns selected • 1 pseudonymized');

    press('Save');
    await until('the saved source', () => stored()[0].dataSources[0].configuration.tableName === 'patients');
    const { configuration } = stored()[0].dataSources[0];
    expect(Object.keys(configuration).sort()).toEqual(['connectionId', 'importConfiguration', 'query', 'tableName', 'useCustomQuery']);
    const nhs = configuration.importConfiguration.columns.find((c: { name: string }) => c.name === 'nhs_number');
    expect(nhs).toMatchObject({ shouldPseudonymize: true, anonPattern: 'token' });
    expect(window.location.hash).toBe('#/data-extract/dataset/d1/datasource/ds_9');
  });

  it('an Excel sheet of 5,000 rows hands over the ten preview rows as its row count', async () => {
    const book = path.join(dir, 'returns.xlsx');
    spawnSync('/usr/bin/python3', ['-c', [
      'import sys, zipfile',
      'M = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"',
      'R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"',
      'P = "http://schemas.openxmlformats.org/package/2006/relationships"',
      'def cell(ref, v): return \'<c r="%s" t="inlineStr"><is><t>%s</t></is></c>\' % (ref, v)',
      'def rows(data): return "".join(\'<row r="%d">%s</row>\' % (i + 1, "".join(cell("%s%d" % ("AB"[j], i + 1), v) for j, v in enumerate(r))) for i, r in enumerate(data))',
      'sheets = [("Notes", [["note"], ["draft"]]), ("Data", [["ref", "ward"]] + [["R%d" % i, "W%d" % (i % 7)] for i in range(5000)])]',
      'z = zipfile.ZipFile(sys.argv[1], "w")',
      'z.writestr("[Content_Types].xml", \'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>\')',
      'z.writestr("_rels/.rels", \'<?xml version="1.0"?><Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>\' % (P, R))',
      'z.writestr("xl/_rels/workbook.xml.rels", \'<?xml version="1.0"?><Relationships xmlns="%s">%s</Relationships>\' % (P, "".join(\'<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>\' % (i, R, i) for i in (1, 2))))',
      'z.writestr("xl/workbook.xml", \'<?xml version="1.0"?><workbook xmlns="%s" xmlns:r="%s"><sheets>%s</sheets></workbook>\' % (M, R, "".join(\'<sheet name="%s" sheetId="%d" r:id="rId%d"/>\' % (n, i, i) for i, (n, _) in enumerate(sheets, 1))))',
      'for i, (n, d) in enumerate(sheets, 1): z.writestr("xl/worksheets/sheet%d.xml" % i, \'<?xml version="1.0"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>\' % (M, rows(d)))',
      'z.close()',
    ].join('\n'), book]);
    picked = book;
    installHostBridge();
    await showRoute('/data-extract/dataset/d1/datasource/new');
    await until('the type selector', () => text().includes('Select Data Source Type'));
    act(() => Array.from(container.querySelectorAll('button')).find((b) => b.textContent?.startsWith('Excel File'))!.click());
    press('Browse');
    await until('the sheet list', () => field<HTMLSelectElement>('excel-sheet').tagName === 'SELECT');
    expect(field<HTMLSelectElement>('excel-sheet').value).toBe('Notes');
    expect(field('excel-name').value).toBe('returns Import');
    choose('excel-sheet', 'Data');

    press('Preview Data');
    await until('the preview', () => text().includes('Showing first 10 rows of '));
    const previewCall = calls.find((c) => c.cmd === 'preview_excel_data')!;
    expect(previewCall.args).toEqual({
      filePath: book, sheetName: 'Data', sheetIndex: 1, hasHeaders: true, startRow: 1, startColumn: 'A', previewRows: 10,
    });
    expect((previewCall.reply as { total_rows: number }).total_rows).toBe(5000);
    expect(text()).toContain('Showing first 10 rows of 10 total');

    press('Save');
    await until('the new address', () => /datasource\/ds_/.test(window.location.hash));
    const [source] = stored()[0].dataSources;
    expect(source.configuration).toMatchObject({ filePath: book, sheetName: 'Data', sheetIndex: 1, startRow: 1, startColumn: 'A' });
    expect('endRow' in source.configuration).toBe(false);
    expect(source.configuration.importConfiguration.totalColumns).toBe(2);
  });

  it('an inline Oracle source fails its test with the back end\'s reason', async () => {
    const sets = stored();
    sets[0].dataSources = [{ id: 'ds_5', name: 'Ledger', type: 'database', configuration: {}, isActive: true, createdAt: sets[0].createdAt, updatedAt: sets[0].createdAt }];
    localStorage.setItem('dataSets', JSON.stringify(sets));
    installHostBridge();
    await showRoute('/data-extract/dataset/d1/datasource/ds_5');
    await until('the database editor', () => text().includes('Connection Configuration'));
    choose('db-type', 'oracle');
    expect(field('db-port').value).toBe('1521');
    for (const [id, value] of [['db-database', 'orcl'], ['db-user', 'scott'], ['db-password', 'tiger']]) {
      act(() => {
        const el = field(id);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    press('Test Connection');
    await until('the failed test', () => text().includes('Connection Failed'));
    const why = container.querySelector<HTMLElement>('[data-testid="connection-status"] [title]');
    expect(why?.title).toBe('Unsupported database type');
    expect(calls.find((c) => c.cmd === 'test_database_connection')?.args.config).toMatchObject({ db_type: 'oracle', port: 1521 });
  });
});
