// The source editors' logic: command answers into ExtractionResults, the
// Excel preview arguments, the saved sources of each editor, the inline
// database checks and the page's save step over the real dataset store.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DataSetStore } from '@/lib/datasets/dataset-store';
import type { DataSource } from '@/lib/datasets/types';
import type { SqlConnection } from '@/lib/connections/sql-connection';
import {
  applyCsvValidation,
  csvExtraction,
  csvForm,
  csvSource,
  databaseConfigFor,
  databaseExtraction,
  databaseForm,
  databaseSource,
  excelExtraction,
  excelForm,
  excelPreviewArgs,
  excelSource,
  inlineTestProblem,
  nameFromPath,
  newSource,
  saveDataSource,
  withDatabaseType,
} from '@/lib/source-editors/source-editors';
import { canCreate, canGo, createLabel, filterTables, headerToggle, pendingSource, rebuildPending, tablesFromResult } from '@/lib/source-editors/database-wizard';

const now = new Date('2025-06-15T12:00:00Z');
const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ id: String(i) }));

describe('answers into extraction results', () => {
  it('a CSV preview hands over the file total, an Excel preview its own row count', () => {
    const source = newSource('csv', now);
    const csv = csvExtraction({ columns: [{ name: 'id', type: 'integer', nullable: false }], rows: rows(10), total_rows: 5000 }, source, now);
    expect(csv).toMatchObject({ rowCount: 5000, columns: [{ name: 'id', type: 'integer', nullable: false, isPrimaryKey: false }] });
    const excel = excelExtraction(['id', { name: 'x' }], rows(10), source, now);
    expect(excel?.rowCount).toBe(10);
    expect(excel?.columns).toEqual([
      { name: 'id', type: 'string', nullable: true, isPrimaryKey: false },
      { name: 'x', type: 'string', nullable: true, isPrimaryKey: false },
    ]);
    expect(excelExtraction(['id'], [], source, now)).toBeNull();
  });

  it('gives no result without a named column; a database total of 0 counts the rows returned', () => {
    const source = newSource('database', now);
    expect(csvExtraction({ columns: [{ type: 'string' }], rows: [] }, source)).toBeNull();
    const db = databaseExtraction({ success: true, data: { columns: [{ name: 'a' }], rows: rows(3), total_rows: 0 } }, source, now);
    expect(db).toMatchObject({ rowCount: 3, columns: [{ name: 'a', type: 'string', nullable: false }] });
    expect(databaseExtraction({ success: false, data: { columns: [{ name: 'a' }] } }, source)).toBeNull();
  });
});

describe('CSV editor', () => {
  it('takes a detected tab and header flag, ignores an invalid result', () => {
    const f = csvForm(newSource('csv'));
    expect(f).toMatchObject({ delimiter: ',', hasHeader: true, dateLocale: 'uk', encoding: 'utf-8', quoteChar: '"' });
    expect(applyCsvValidation(f, { is_valid: true, detected_delimiter: '\t', has_header: false })).toMatchObject({ delimiter: '\t', hasHeader: false });
    expect(applyCsvValidation(f, { is_valid: false, detected_delimiter: ';' })).toBe(f);
    expect(nameFromPath('C:\\data\\visits.2024.csv')).toBe('visits.2024 Import');
  });

  it('saves a whole new configuration with the column setup', () => {
    const base: DataSource = { ...newSource('csv', now), id: 'ds_1', configuration: { filePath: '/a.csv', stale: 1 } };
    const ic = { columns: [], totalColumns: 0, importedColumns: 0, pseudonymizedColumns: 0, anonymizedColumns: 0 };
    const saved = csvSource(base, { ...csvForm(base), name: 'A', delimiter: '\t' }, ic, now);
    expect(saved.configuration).toEqual({
      filePath: '/a.csv', delimiter: '\t', hasHeader: true, encoding: 'utf-8', skipLines: 0,
      quoteChar: '"', escapeChar: '"', dateLocale: 'uk', importConfiguration: ic,
    });
    expect(saved).toMatchObject({ id: 'ds_1', name: 'A', type: 'csv', updatedAt: now });
  });
});

describe('Excel editor', () => {
  it('leaves empty sheet name, end row and end column out of the preview and the saved source', () => {
    const f = excelForm(newSource('excel'));
    expect(excelPreviewArgs(f)).toEqual({ sheetIndex: 0, hasHeaders: true, startRow: 1, startColumn: 'A', previewRows: 10 });
    const full = { ...f, sheetName: 'Data', sheetIndex: 1, endRow: '200', endColumn: 'F' };
    expect(excelPreviewArgs(full)).toMatchObject({ sheetName: 'Data', endRow: 200, endColumn: 'F' });
    const saved = excelSource(newSource('excel'), full, null, now);
    expect(saved.configuration).toEqual({
      filePath: '', sheetName: 'Data', sheetIndex: 1, hasHeader: true, startRow: 1, startColumn: 'A', endRow: 200, endColumn: 'F',
    });
  });
});

describe('database editor', () => {
  const saved: SqlConnection = {
    id: 'sqlconn_1', name: 'Warehouse', dbType: 'postgresql', host: 'db', port: 6543, database: 'wh', username: 'u',
    password: '', useConnectionString: false, connectionString: '', schema: 'public', sslMode: 'prefer',
    connectionTimeout: 30, createdAt: now, updatedAt: now,
  } as unknown as SqlConnection;

  it('a linked source keeps only its link; one whose connection was deleted opens and saves inline with defaults', () => {
    const linked: DataSource = { ...newSource('database'), configuration: { connectionId: 'sqlconn_1', tableName: 't' } };
    const f = databaseForm(linked, [saved]);
    expect(databaseConfigFor(f, [saved])).toMatchObject({ host: 'db', port: 6543, database: 'wh' });
    expect(databaseSource(linked, f, null, now).configuration).toEqual({ connectionId: 'sqlconn_1', tableName: 't', query: '', useCustomQuery: false });

    const orphan = databaseForm(linked, []);
    expect(orphan).toMatchObject({ connectionId: '', host: 'localhost', port: 5432, schema: 'public', auth_method: 'sql' });
    const stored = databaseSource(linked, orphan, null, now).configuration;
    expect('connectionId' in stored).toBe(false);
    expect(stored).toMatchObject({ dbType: 'postgresql', tableName: 't', sslMode: 'prefer', connectionTimeout: 30 });
  });

  it.each([
    [{ host: ' ' }, 'Please fill in the host and database name'],
    [{ useConnectionString: true }, 'Please provide a connection string'],
    [{ useConnectionString: true, connectionString: 'x' }, null],
    [{ password: '' }, 'Please provide username and password'],
    [{ password: '', auth_method: 'windows' }, null],
  ])('inline checks %o', (over, problem) => {
    const f = { ...databaseForm(newSource('database'), []), database: 'd', username: 'u', password: 'p', ...over };
    expect(inlineTestProblem(f)).toBe(problem);
  });

  it('choosing a type sets its port and the inline config sends it', () => {
    const f = withDatabaseType(databaseForm(newSource('database'), []), 'mysql');
    expect(databaseConfigFor(f, [])).toMatchObject({ db_type: 'mysql', port: 3306, use_connection_string: false });
    expect('connection_string' in databaseConfigFor(f, [])).toBe(false);
  });
});

describe('save step', () => {
  let store: DataSetStore;
  beforeEach(async () => {
    const mem = new Map<string, string>();
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => mem.get(k) ?? null,
      setItem: (k: string, v: string) => void mem.set(k, v),
      removeItem: (k: string) => void mem.delete(k),
    });
    store = new DataSetStore({ selectedClient: null });
    await store.loadDataSets();
  });

  it('adds a new source to the set or to a group, replaces an existing one, and fails with clear texts', async () => {
    const set = await store.createDataSet({ name: 'D', description: '', periodStart: new Date(2025, 3, 1), periodEnd: new Date(2026, 2, 31) });
    const id = set!.id;
    const g = await store.createGroup(id, { name: 'G', sourceType: 'csv', memberSourceIds: [] });

    const to = await saveDataSource(store, id, 'new', { ...newSource('csv'), name: 'In group' }, g!.id, now);
    const created = store.dataSets[0].dataSources[0];
    expect(to).toBe(`/data-extract/dataset/${id}/datasource/${created.id}`);
    expect(created.id).toMatch(/^ds_1749988800000_[0-9a-z]+$/);
    expect(store.dataSets[0].dataSourceGroups![0].memberSourceIds).toEqual([created.id]);

    const later = new Date(now.getTime() + 1000);
    expect(await saveDataSource(store, id, created.id, { ...created, name: 'Renamed' }, undefined, later)).toBeNull();
    expect(store.dataSets[0].dataSources).toHaveLength(1);
    expect(store.dataSets[0].dataSources[0]).toMatchObject({ name: 'Renamed', updatedAt: later });

    await expect(saveDataSource(store, undefined, 'new', newSource('csv'), undefined)).rejects.toThrow('Invalid dataset ID');
    await expect(saveDataSource(store, 'nope', created.id, created, undefined)).rejects.toThrow('Dataset not found');
    // The store answers false only when a change cannot be made at all.
    const refusing = { dataSets: store.dataSets, updateDataSet: async () => false, addDataSourceToSet: async () => false, addDataSourceToGroup: async () => false };
    await expect(saveDataSource(refusing, id, 'new', newSource('csv'), undefined)).rejects.toThrow('Failed to add data source to dataset');
    await expect(saveDataSource(refusing, id, created.id, created, undefined)).rejects.toThrow('Failed to update data source in dataset');
  });
});

describe('database source wizard', () => {
  const conn = { id: 'sqlconn_1', name: 'Clinic' } as SqlConnection;
  const answer = (names: string[]) => names.map((name) => ({ name, table_type: 'BASE TABLE', row_count: 3 }));

  it('keeps pending sources and their edits in step with the selection', () => {
    let tables = tablesFromResult(answer(['a', 'b', 'c']), []).map((t) => ({ ...t, selected: true }));
    let pending = rebuildPending(tables, [], conn);
    expect(pending.map((p) => p.name)).toEqual(['Clinic - a', 'Clinic - b', 'Clinic - c']);
    pending = pending.map((p) => (p.configuration.tableName === 'c' ? { ...p, name: 'Visits' } : p));
    tables = tables.map((t) => (t.name === 'b' ? { ...t, selected: false } : t));
    pending = rebuildPending(tables, pending, conn);
    tables = tables.map((t) => (t.name === 'b' ? { ...t, selected: true } : t));
    pending = rebuildPending(tables, pending, conn);
    expect(pending.map((p) => p.name)).toEqual(['Clinic - a', 'Clinic - b', 'Visits']);
    expect(pending[0].configuration).toEqual({ connectionId: 'sqlconn_1', tableName: 'a', useCustomQuery: false });
    // A reload keeps selections by name.
    expect(tablesFromResult(answer(['c', 'd']), tables).map((t) => [t.name, t.selected])).toEqual([['c', true], ['d', false]]);
    expect(rebuildPending(tablesFromResult([], []), [], { ...conn, name: '' })).toEqual([]);
    expect(pendingSource({ ...conn, name: '' }, 't').name).toBe('Database - t');
  });

  it('the header box acts on every table; create needs named sources', () => {
    const tables = tablesFromResult(answer(['ward', 'wardens', ...'abcdefgh'.split('')]), []);
    const shown = filterTables(tables, 'WARD');
    expect(shown).toHaveLength(2);
    const all = headerToggle(tables, shown);
    expect(all.filter((t) => t.selected)).toHaveLength(10);
    expect(headerToggle(all, filterTables(all, 'ward')).some((t) => t.selected)).toBe(false);
    const pending = rebuildPending(all, [], conn);
    expect(canCreate(pending)).toBe(true);
    expect(canCreate([...pending.slice(1), { ...pending[0], name: '  ' }])).toBe(false);
    expect(canCreate([])).toBe(false);
    expect([createLabel(1), createLabel(3)]).toEqual(['Create 1 Data Source', 'Create 3 Data Sources']);
    expect([canGo('tables', null, all), canGo('configure', conn, tables), canGo('configure', conn, all)]).toEqual([false, false, true]);
  });
});
