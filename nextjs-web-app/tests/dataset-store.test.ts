import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BrowserStorage } from '@/lib/storage/browser-storage';
import { DATA_SETS_KEY, DataSetStore } from '@/lib/datasets/dataset-store';
import type { DataSet, DataSource, DataSourceGroup } from '@/lib/datasets/types';
import { MemoryStorage, installPage, removePage } from './support/page';

let local: MemoryStorage;
let clock: number;

const T0 = Date.UTC(2025, 5, 1, 12, 0, 0);

function source(id: string, configuration: DataSource['configuration'] = {}): DataSource {
  return { id, name: id, type: 'csv', configuration, isActive: true, createdAt: new Date(T0), updatedAt: new Date(T0) };
}

function group(id: string, members: string[], extra: Partial<DataSourceGroup> = {}): DataSourceGroup {
  return {
    id,
    name: id,
    sourceType: 'csv',
    memberSourceIds: members,
    canonicalSchema: [],
    memberMappings: Object.fromEntries(
      members.map((m) => [m, { sourceId: m, bindings: {}, unmappedPhysicalColumns: [], lastAnalyzedAt: new Date(T0) }]),
    ),
    sourceColumn: { enabled: true, columnName: '__source', labels: {} },
    createdAt: new Date(T0),
    updatedAt: new Date(T0),
    ...extra,
  };
}

function dataSet(id: string, extra: Partial<DataSet> = {}): DataSet {
  return {
    id,
    name: id,
    description: '',
    periodStart: new Date(2025, 3, 1),
    periodEnd: new Date(2026, 2, 31),
    financialYear: 2025,
    spansMultipleYears: false,
    dataSources: [],
    dataSourceGroups: [],
    createdAt: new Date(T0),
    updatedAt: new Date(T0),
    ...extra,
  };
}

function stored(): DataSet[] {
  return JSON.parse(local.getItem(DATA_SETS_KEY) ?? 'null');
}

function store(selectedClient: string | null = null, sessionClient: string | null = null) {
  return new DataSetStore({ now: () => new Date((clock += 1000)), sessionClient: () => sessionClient, selectedClient });
}

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  installPage();
  local = new MemoryStorage();
  Object.assign(globalThis, { localStorage: local });
  clock = T0;
});
afterEach(() => {
  vi.restoreAllMocks();
  removePage();
  delete (globalThis as Record<string, unknown>).localStorage;
});

describe('loading', () => {
  it('revives dates at any depth and scrubs stored passwords at once', async () => {
    const db = source('s1', { dbType: 'postgresql', password: 'hunter2', host: 'h' });
    local.setItem(DATA_SETS_KEY, JSON.stringify([dataSet('d1', { dataSources: [db], dataSourceGroups: [group('g1', ['s1'])] })]));
    const s = store();
    await s.loadDataSets();
    const d = s.dataSets[0];
    expect(d.periodStart).toBeInstanceOf(Date);
    expect(d.dataSourceGroups![0].memberMappings.s1.lastAnalyzedAt).toBeInstanceOf(Date);
    expect(d.dataSources[0].configuration.password).toBe('');
    expect(stored()[0].dataSources[0].configuration).toEqual({ dbType: 'postgresql', password: '', host: 'h' });
    expect(console.info).toHaveBeenCalledWith('[INFO] Scrubbed persisted inline database passwords from storage');
  });

  it('an unreadable list gives the load error and an empty list', async () => {
    local.setItem(DATA_SETS_KEY, '{not json');
    const s = store();
    await s.loadDataSets();
    expect(s.state.error).toBe('Failed to load data sets');
    expect(s.dataSets).toEqual([]);
    expect(s.state.isLoading).toBe(false);
  });
});

describe('creating', () => {
  it('files by financial year, binds to the session client and never stores a typed password', async () => {
    const s = store('acme', 'acme');
    const d = await s.createDataSet({ name: 'Q', description: '', periodStart: new Date(2025, 2, 1), periodEnd: new Date(2025, 3, 30) });
    expect(d).not.toBeNull();
    expect(d!.id).toBe(`dataset_${T0 + 1000}`);
    expect([d!.financialYear, d!.spansMultipleYears, d!.clientId]).toEqual([2024, true, 'acme']);
    await s.addDataSourceToSet(d!.id, source('s1', { dbType: 'mysql', password: 'typed' }));
    expect(s.dataSets[0].dataSources[0].configuration.password).toBe('typed');
    expect(stored()[0].dataSources[0].configuration.password).toBe('');
    expect(stored()[0].periodStart).toBe(new Date(2025, 2, 1).toISOString());
  });

  it('copies sources and groups under new ids, dropping what pointed at missing sources', async () => {
    const original = dataSet('d1', {
      clientId: 'other',
      encryptedDataKey: 'AQID',
      dataSources: [source('s1', { filePath: '/a.csv', importConfiguration: { columns: [], totalColumns: 0, importedColumns: 0, pseudonymizedColumns: 0, anonymizedColumns: 0 } }), source('s2')],
      dataSourceGroups: [group('g1', ['s1', 'gone', 's2'], { referenceSourceId: 'gone', canonicalSchema: [{ id: 'ccol_1_a', canonicalName: 'x', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, aliases: [], required: false }] })],
    });
    original.dataSourceGroups![0].memberMappings.gone = { sourceId: 'gone', bindings: {}, unmappedPhysicalColumns: [] };
    local.setItem(DATA_SETS_KEY, JSON.stringify([original]));
    const s = store('mine', 'mine');
    await s.loadDataSets();
    const copy = (await s.createDataSet({ name: 'c', description: '', periodStart: new Date(2025, 3, 1), periodEnd: new Date(2025, 3, 2), sourceDataSetId: 'd1' }))!;
    const [n1, n2] = copy.dataSources.map((x) => x.id);
    expect(n1).toMatch(/^datasource_\d+_[0-9a-z]+$/);
    expect(copy.dataSources[0].configuration).toEqual(original.dataSources[0].configuration);
    const g = copy.dataSourceGroups![0];
    expect(g.id).toMatch(/^group_/);
    expect(g.memberSourceIds).toEqual([n1, n2]);
    expect(Object.keys(g.memberMappings).sort()).toEqual([n1, n2].sort());
    expect(g.memberMappings[n1].sourceId).toBe(n1);
    expect(g.referenceSourceId).toBeUndefined();
    expect(g.canonicalSchema[0].id).toBe('ccol_1_a');
    expect(copy.encryptedDataKey).toBeUndefined();
    expect(copy.clientId).toBe('mine');
    // The source dataset belongs to another client, yet could be copied.
    expect(s.dataSets.map((d) => d.id)).toEqual([copy.id]);
  });
});

describe('changing', () => {
  async function loaded(list: DataSet[], client: string | null = null) {
    local.setItem(DATA_SETS_KEY, JSON.stringify(list));
    const s = store(client);
    await s.loadDataSets();
    return s;
  }

  it('a new period recomputes the year; removing a source cleans every group that named it', async () => {
    const s = await loaded([
      dataSet('d1', {
        dataSources: [source('s1'), source('s2')],
        dataSourceGroups: [group('g1', ['s1', 's2'], { referenceSourceId: 's1' }), group('g2', ['s2'])],
      }),
    ]);
    await s.updateDataSet('d1', { periodStart: new Date(2025, 2, 31) });
    expect([s.dataSets[0].financialYear, s.dataSets[0].spansMultipleYears]).toEqual([2024, true]);
    await s.removeDataSourceFromSet('d1', 's1');
    const [g1, g2] = s.dataSets[0].dataSourceGroups!;
    expect(s.dataSets[0].dataSources.map((x) => x.id)).toEqual(['s2']);
    expect([g1.memberSourceIds, Object.keys(g1.memberMappings), g1.referenceSourceId]).toEqual([['s2'], ['s2'], undefined]);
    expect(g1.updatedAt.getTime()).toBeGreaterThan(T0);
    expect(g2.updatedAt.getTime()).toBe(T0);
  });

  it('group operations keep members unique, ids and creation times fixed, and the reference first set', async () => {
    const s = await loaded([dataSet('d1', { dataSources: [source('s1')], dataSourceGroups: [group('g1', ['s1'])] })]);
    await s.addMembersToGroup('d1', 'g1', ['s2', 's1', 's2', 's3']);
    expect(s.dataSets[0].dataSourceGroups![0].memberSourceIds).toEqual(['s1', 's2', 's3']);
    await s.updateGroup('d1', 'g1', { id: 'hijack', name: 'renamed', createdAt: new Date(0) });
    let g = s.dataSets[0].dataSourceGroups![0];
    expect([g.id, g.name, g.createdAt.getTime()]).toEqual(['g1', 'renamed', T0]);
    const seedColumn = { id: 'ccol_9_z', canonicalName: 'y', targetType: 'integer' as const, shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, aliases: [], required: false };
    await s.addMultipleDataSourcesToGroup('d1', [source('s4')], 'g1', { s4: { sourceId: 's4', bindings: {}, unmappedPhysicalColumns: ['z'] } },
      { canonicalSchema: [seedColumn], referenceSourceId: 's4' });
    g = s.dataSets[0].dataSourceGroups![0];
    expect([g.memberSourceIds, g.referenceSourceId, g.canonicalSchema]).toEqual([['s1', 's2', 's3', 's4'], 's4', [seedColumn]]);
    expect(Object.keys(g.memberMappings)).toEqual(['s1', 's4']);
    await s.addMultipleDataSourcesToGroup('d1', [source('s5')], 'g1', {}, { canonicalSchema: [], referenceSourceId: 's5' });
    expect(s.dataSets[0].dataSourceGroups![0].referenceSourceId).toBe('s4');
    const made = await s.createGroupFromNewSources('d1', { name: 'n', sourceType: 'excel', memberSourceIds: ['s6'] }, [source('s6')]);
    expect(made!.sourceColumn).toEqual({ enabled: true, columnName: '__source', labels: {} });
    expect(stored()[0].dataSources.map((x: DataSource) => x.id)).toEqual(['s1', 's4', 's5', 's6']);
    await s.deleteGroup('d1', 'g1');
    expect(s.dataSets[0].dataSources).toHaveLength(4);
  });

  it('shows only the selected client\'s datasets and keeps the others through every save', async () => {
    const s = await loaded([dataSet('a1', { clientId: 'a' }), dataSet('b1', { clientId: 'b', financialYear: 2023 }), dataSet('n1')], 'a');
    expect(s.dataSets.map((d) => d.id)).toEqual(['a1', 'n1']);
    expect(s.getDataSetsByFinancialYear().map((g) => [g.financialYear, g.label, g.dataSets.map((d) => d.id)])).toEqual([
      [2025, 'FY 2025-26', ['a1', 'n1']],
    ]);
    s.selectDataSet(s.dataSets[0]);
    await s.deleteDataSet('n1');
    expect(stored().map((d: DataSet) => d.id)).toEqual(['a1', 'b1']);
    s.setSelectedClient('b');
    expect(s.state.selectedDataSet).toBeNull();
    expect(s.getDataSetsByFinancialYear().map((g) => g.financialYear)).toEqual([2023]);
  });

  it('a failed write keeps the change in memory and sets the save error; no local storage at all still works', async () => {
    const s = await loaded([dataSet('d1')]);
    local.failWrites = Object.assign(new Error('The quota has been exceeded.'), { name: 'QuotaExceededError' });
    expect(await s.updateDataSet('d1', { name: 'kept' })).toBe(true);
    expect(s.dataSets[0].name).toBe('kept');
    expect(s.state.error).toBe('Failed to save data sets');

    delete (globalThis as Record<string, unknown>).localStorage;
    const bare = store();
    await bare.loadDataSets();
    const made = await bare.createDataSet({ name: 'mem', description: '', periodStart: new Date(2025, 3, 1), periodEnd: new Date(2025, 3, 1) });
    expect(made).not.toBeNull();
    expect(bare.dataSets).toHaveLength(1);
    expect(bare.state.error).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[WARN] localStorage not available, data will not persist');
  });
});

describe('BrowserStorage', () => {
  it('raises a failed write with its cause and swallows failed reads and removals', () => {
    local.failWrites = new Error('The quota has been exceeded.');
    expect(() => BrowserStorage.setItem('k', 'v')).toThrow(new Error('Storage operation failed: The quota has been exceeded.'));
    const refusing = { getItem: () => { throw new Error('denied'); }, removeItem: () => { throw new Error('denied'); }, clear: () => { throw new Error('denied'); } };
    Object.assign(globalThis, { localStorage: refusing });
    expect(BrowserStorage.getItem('k')).toBeNull();
    expect(() => BrowserStorage.removeItem('k')).not.toThrow();
    expect(() => BrowserStorage.clear()).not.toThrow();
    expect(console.error).toHaveBeenCalledWith('[ERROR] Failed to get item from localStorage', { key: 'k', error: expect.any(Error) });
  });
});
