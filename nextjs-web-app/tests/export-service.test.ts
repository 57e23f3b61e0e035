// The export run against a stand-in of the desktop shell's bridge: the
// real command client posts each call, the stand-in records it and answers
// like the application would. Checks the order of the steps, the requests
// each command receives, the run-level stops and the key rotation.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ExportDeps, ExportService, buildHeaders, generateArchivePath, generateOutputPath, resolveFilePath, sanitizeFileName } from '@/lib/export/export-service';
import { derivePasswordKey } from '@/lib/crypto/password-key';
import type { CanonicalColumn, DataSet, DataSource, DataSourceGroup, UiColumnConfig } from '@/lib/datasets/types';
import { RecordedCall, installPage, removePage } from './support/page';

const at = new Date('2025-06-15T08:09:07Z');

function col(name: string, extra: Partial<UiColumnConfig> = {}): UiColumnConfig {
  return { name, originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, ...extra };
}
function csvSource(id: string, name: string, columns?: UiColumnConfig[], extra: Record<string, unknown> = {}): DataSource {
  const importConfiguration = columns
    ? { columns, totalColumns: columns.length, importedColumns: 0, pseudonymizedColumns: 0, anonymizedColumns: 0 }
    : undefined;
  return {
    id, name, type: 'csv', isActive: true, createdAt: at, updatedAt: at,
    configuration: { filePath: `/data/${id}.csv`, delimiter: ';', hasHeader: true, ...(importConfiguration ? { importConfiguration } : {}), ...extra },
  };
}
function dataset(sources: DataSource[], extra: Partial<DataSet> = {}): DataSet {
  return {
    id: 'dataset_1765000000000', name: 'Ward Stats', description: '', periodStart: at, periodEnd: at, financialYear: 2025,
    spansMultipleYears: false, dataSources: sources, createdAt: at, updatedAt: at, ...extra,
  };
}
function canonical(id: string, name: string, extra: Partial<CanonicalColumn> = {}): CanonicalColumn {
  return { id, canonicalName: name, targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, aliases: [], required: false, ...extra };
}

type Reply = (cmd: string, args: Record<string, unknown>) => unknown;
const ok = (rows: number, key?: string) => ({
  success: true, message: 'done', total_rows_processed: rows, output_file_path: '', error: null,
  encryption_key_info: key ? { encrypted_key_base64: key, key_id: 'k', encryption_enabled: true, provider: 'aws-kms' } : null,
});

// The application as the run sees it: a folder is picked, a key made, every
// export writes `rows` rows with the key it was given, the archive succeeds.
function application(overrides: Record<string, Reply> = {}): Reply {
  return (cmd, args) => {
    if (overrides[cmd]) return overrides[cmd](cmd, args);
    const config = args.config as Record<string, unknown> | undefined;
    switch (cmd) {
      case 'plugin:dialog|open':
        return '/out';
      case 'generate_dataset_key':
        return 'KEY-NEW';
      case 'preview_csv_data':
        return { columns: [{ name: 'id', type: 'integer' }, { name: 'email', type: 'string' }], rows: [{ id: 1, email: 'ann@example.org' }], total_rows: 7 };
      case 'streaming_csv_export':
      case 'streaming_excel_export':
      case 'streaming_ndjson_export':
      case 'streaming_database_export':
        return ok(3, config!.encryption_enabled ? (config!.encrypted_data_key as string) : undefined);
      case 'create_dataset_archive':
        return { success: true, archive_path: config!.archive_path, error: null, files_included: (config!.ndjson_files as unknown[]).length };
      default:
        return null;
    }
  };
}

let calls: RecordedCall[];
function service(reply: Reply, deps: Partial<ExportDeps> = {}) {
  calls = installPage({ shell: true, reply });
  let n = 0;
  return new ExportService({
    getIdToken: async () => 'id-token',
    selectedClient: () => 'acme',
    savedConnections: () => [],
    randomBytes: (size) => new Uint8Array(size).fill(++n),
    telemetry: async () => {},
    now: () => at,
    ...deps,
  });
}
const commands = () => calls.map((c) => c.cmd).filter((c) => !c.startsWith('telemetry'));
const configs = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args.config as Record<string, unknown>);

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  removePage();
  vi.restoreAllMocks();
});

describe('paths and headers', () => {
  it.each([
    ['sanitised name', () => sanitizeFileName('Sales 2024/25 (Q1)'), 'Sales_2024_25_Q1_'],
    ['csv output, slash folder', () => generateOutputPath('Sales 2024/25 (Q1)', '/home/u/out', 'csv'), '/home/u/out/Sales_2024_25_Q1_.csv'],
    ['ndjson output, backslash folder', () => generateOutputPath('a.b', 'C:\\out', 'ndjson'), 'C:\\out\\a_b.ndjson'],
    ['archive path in UTC', () => generateArchivePath('Ward Stats', '/out', new Date('2025-01-02T03:04:05Z')), '/out/Ward_Stats_2025-01-02_03-04-05.tgz'],
    ['absolute path unchanged', () => resolveFilePath('/data/a.csv', 'C:\\base'), '/data/a.csv'],
    ['drive path unchanged', () => resolveFilePath('d:/x/a.csv', 'C:\\base'), 'd:/x/a.csv'],
    ['relative path joined', () => resolveFilePath('in/a.csv', 'C:\\base'), 'C:\\base\\in\\a.csv'],
  ])('%s', (_name, make, expected) => {
    expect(make()).toBe(expected);
  });

  it('lists plain columns first, then the companions of protected ones', () => {
    const cols = [
      { name: 'e', shouldPseudonymize: true, shouldAnonymize: false },
      { name: 'id', shouldPseudonymize: false, shouldAnonymize: false },
      { name: 'pc', shouldPseudonymize: false, shouldAnonymize: true },
    ];
    expect(buildHeaders(cols)).toEqual(['id', 'e_hash', 'e_encrypted', 'e_anonymized', 'pc_hash', 'pc_anonymized']);
  });
});

describe('a dataset without groups', () => {
  it('binds the client, makes a key, asks for the folder, exports each source and packs the files', async () => {
    const sources: DataSource[] = [
      csvSource('s1', 'Sales 2024/25 (Q1)', [col('id'), col('email', { shouldPseudonymize: true }), col('skip', { shouldImport: false })], { dateLocale: 'mdy' }),
      {
        id: 's2', name: 'Beds', type: 'excel', isActive: true, createdAt: at, updatedAt: at,
        configuration: { filePath: '/data/beds.xlsx', sheetName: 'Week', sheetIndex: 2, importConfiguration: { columns: [col('ward')], totalColumns: 1, importedColumns: 1, pseudonymizedColumns: 0, anonymizedColumns: 0 } },
      },
    ];
    const d = dataset(sources);
    const progress: string[] = [];
    const result = await service(application()).exportDataSet(d, { outputDirectory: '', exportFormat: 'csv', includeHeaders: true }, (p) => progress.push(p.status));

    expect(commands()).toEqual([
      'generate_dataset_key', 'plugin:dialog|open',
      'preview_csv_data', 'streaming_csv_export',
      'preview_excel_data', 'streaming_excel_export',
      'create_dataset_archive',
    ]);
    expect(calls.find((c) => c.cmd === 'generate_dataset_key')!.args).toEqual({ idToken: 'id-token', clientId: 'acme' });
    expect(calls.find((c) => c.cmd === 'plugin:dialog|open')!.args).toEqual({ options: { directory: true, multiple: false, defaultPath: '' } });
    const anonymiseKey = '01'.repeat(32);
    expect(configs('streaming_csv_export')[0]).toEqual({
      input_file_path: '/data/s1.csv', output_file_path: '/out/Sales_2024_25_Q1_.csv', delimiter: ';', has_headers: true,
      columns: [
        { name: 'id', should_import: true, should_pseudonymize: false, should_anonymize: false, column_type: 'string', nullable: true },
        { name: 'email', should_import: true, should_pseudonymize: true, should_anonymize: false, column_type: 'string', nullable: true },
      ],
      include_headers: true, encryption_enabled: true, id_token: 'id-token', client_id: 'acme', password_hash: null,
      anonymise_key: anonymiseKey, encrypted_data_key: 'KEY-NEW',
    });
    expect(configs('streaming_excel_export')[0]).toMatchObject({
      input_file_path: '/data/beds.xlsx', output_file_path: '/out/Beds.csv', delimiter: ',', sheet_name: 'Week', sheet_index: 2,
      encryption_enabled: false, id_token: null,
    });
    expect(configs('create_dataset_archive')[0]).toEqual({
      dataset_name: 'Ward Stats',
      archive_path: '/out/Ward_Stats_2025-06-15_08-09-07.tgz',
      ndjson_files: [
        { file_path: '/out/Sales_2024_25_Q1_.csv', entry_name: 'Sales_2024_25_Q1_.csv', source_name: 'Sales 2024/25 (Q1)', columns: configs('streaming_csv_export')[0].columns },
        { file_path: '/out/Beds.csv', entry_name: 'Beds.csv', source_name: 'Beds', columns: configs('streaming_excel_export')[0].columns },
      ],
    });
    expect(result).toMatchObject({
      success: true, totalDataSources: 2, successfulExports: 2, failedExports: 0, outputDirectory: '/out',
      archivePath: '/out/Ward_Stats_2025-06-15_08-09-07.tgz', encryptedDataKey: 'KEY-NEW', clientId: 'acme', keyRotated: false,
    });
    expect(result.exportResults[0]).toMatchObject({
      rowCount: 3, exportedColumns: ['id', 'email_hash', 'email_encrypted', 'email_anonymized'],
      pseudonymizedColumns: [{ originalColumn: 'email', hashColumn: 'email_hash', encryptedColumn: 'email_encrypted', anonymizedColumn: 'email_anonymized' }],
    });
    expect(d).toMatchObject({ clientId: 'acme', encryptedDataKey: 'KEY-NEW' });
    expect(progress).toEqual([
      'Exporting Sales 2024/25 (Q1)...', 'Getting file info...', 'Exporting Beds...', 'Getting file info...', 'Creating archive...', 'Export completed',
    ]);
  });

  it('without an ID token sends id_token null and no stored key; NDJSON of a CSV source carries its date locale', async () => {
    const d = dataset([csvSource('s1', 'A', [col('email', { shouldPseudonymize: true })])]);
    await service(application(), { getIdToken: async () => null }).exportDataSet(d, { outputDirectory: '' });
    expect(commands()).not.toContain('generate_dataset_key');
    const sent = configs('streaming_ndjson_export')[0];
    expect(sent).toMatchObject({ id_token: null, include_headers: false, date_locale: 'uk', output_file_path: '/out/A.ndjson' });
    expect('encrypted_data_key' in sent).toBe(false);
  });

  it('builds a column setup from a preview when the source has none', async () => {
    const d = dataset([csvSource('s1', 'A', undefined, { delimiter: undefined })], { encryptedDataKey: 'KEY-OLD' });
    await service(application()).exportDataSet(d, { outputDirectory: '', exportFormat: 'csv' });
    expect(calls.find((c) => c.cmd === 'preview_csv_data')!.args).toEqual({ filePath: '/data/s1.csv', delimiter: ',', hasHeaders: true, previewRows: 50 });
    expect(configs('streaming_csv_export')[0].columns).toEqual([
      { name: 'id', should_import: true, should_pseudonymize: false, should_anonymize: false, column_type: 'integer', nullable: true },
      { name: 'email', should_import: true, should_pseudonymize: true, should_anonymize: false, column_type: 'string', nullable: true },
    ]);
    expect(configs('streaming_csv_export')[0].encrypted_data_key).toBe('KEY-OLD');
  });

  it('sends a fresh anonymise key each run and the same password key each time', async () => {
    const d = dataset([csvSource('s1', 'A', [col('id')])], { encryptedDataKey: 'K' });
    const s = service(application(), { randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)) });
    await s.exportDataSet(d, { outputDirectory: '', encryptionPassword: 'horse battery' });
    await s.exportDataSet(d, { outputDirectory: '', encryptionPassword: 'horse battery' });
    await s.exportDataSet(d, { outputDirectory: '', encryptionPassword: '' });
    const sent = configs('streaming_ndjson_export');
    expect(sent[0].anonymise_key).toMatch(/^[0-9a-f]{64}$/);
    expect(sent[0].anonymise_key).not.toBe(sent[1].anonymise_key);
    const key = (await derivePasswordKey('horse battery', d.id))!.derivedKeyHex;
    expect(key).toMatch(/^[0-9a-f]{64}$/);
    expect(sent.map((c) => c.password_hash)).toEqual([key, key, null]);
  });
});

describe('run-level stops', () => {
  const cases: Array<{ name: string; d: () => DataSet; deps?: Partial<ExportDeps>; app?: Record<string, Reply>; options?: object; error: string; before: string[] }> = [
    {
      name: 'a dataset of another client',
      d: () => dataset([csvSource('s1', 'A', [col('id')])], { clientId: 'beta' }),
      error: 'Dataset export failed: This dataset belongs to client "beta" and cannot be exported under "acme". Switch back to "beta", or create a new dataset under "acme".',
      before: [],
    },
    {
      name: 'a key service failure',
      d: () => dataset([csvSource('s1', 'A', [col('id')])]),
      app: { generate_dataset_key: () => { throw 'kms down'; } },
      error: 'Dataset export failed: Failed to generate encryption key: Failed to generate dataset key: kms down',
      before: ['generate_dataset_key'],
    },
    {
      name: 'a password for a dataset without id',
      d: () => dataset([csvSource('s1', 'A', [col('id')])], { id: '', encryptedDataKey: 'K' }),
      options: { encryptionPassword: 'pw' },
      error: 'Dataset export failed: A password was provided but the dataset has no id, so the password key cannot be derived. Aborting rather than exporting without the password lock.',
      before: [],
    },
    {
      name: 'a cancelled folder choice',
      d: () => dataset([csvSource('s1', 'A', [col('id')])], { encryptedDataKey: 'K' }),
      app: { 'plugin:dialog|open': () => null },
      error: 'Dataset export failed: Export cancelled: No output folder selected',
      before: ['plugin:dialog|open'],
    },
  ];
  it.each(cases.map((c) => [c.name, c] as const))('%s stops the run before any file is written', async (_n, c) => {
    const events: string[] = [];
    const s = service(application(c.app), { telemetry: async (_l, code) => void events.push(code), ...c.deps });
    await expect(s.exportDataSet(c.d(), { outputDirectory: '', ...c.options })).rejects.toThrow(c.error);
    expect(commands()).toEqual(c.before);
    expect(events).toEqual(['export_started', 'export_failed']);
  });
});

describe('failures and key rotation', () => {
  it('contains a failing source, counts it and still packs the others', async () => {
    const d = dataset([csvSource('s1', 'Bad', [col('id')]), csvSource('s2', 'Good', [col('id')]), csvSource('s3', 'None', [col('id', { shouldImport: false })])], { encryptedDataKey: 'K' });
    let n = 0;
    const result = await service(application({
      streaming_ndjson_export: () => (++n === 1 ? { ...ok(0), success: false, error: null } : ok(4)),
    })).exportDataSet(d, { outputDirectory: '' });
    expect(result.exportResults.map((r) => [r.dataSourceName, r.success, r.error])).toEqual([
      ['Bad', false, 'NDJSON export failed'],
      ['Good', true, undefined],
      ['None', false, 'No columns selected for import'],
    ]);
    expect(result).toMatchObject({ success: false, successfulExports: 1, failedExports: 2 });
    expect((configs('create_dataset_archive')[0].ndjson_files as unknown[]).length).toBe(1);
  });

  it('makes no archive when every export fails', async () => {
    const d = dataset([csvSource('s1', 'A', [col('id')])], { encryptedDataKey: 'K' });
    const result = await service(application({ streaming_ndjson_export: () => { throw 'disk full'; } })).exportDataSet(d, { outputDirectory: '' });
    expect(result).toMatchObject({ success: false, archivePath: '', exportResults: [{ error: 'Failed to perform streaming NDJSON export: disk full' }] });
    expect(commands()).not.toContain('create_dataset_archive');
  });

  it.each([
    ['a new key from the command', 'KEY-FRESH', true, 'KEY-FRESH'],
    ['the given key back', 'K-STORED', false, 'K-STORED'],
  ])('reports %s', async (_n, returned, rotated, key) => {
    const d = dataset([csvSource('s1', 'A', [col('e', { shouldPseudonymize: true })])], { encryptedDataKey: 'K-STORED' });
    const result = await service(application({ streaming_ndjson_export: () => ok(1, returned) })).exportDataSet(d, { outputDirectory: '' });
    expect(result.keyRotated).toBe(rotated);
    expect(result.encryptedDataKey).toBe(key);
    expect(result.keyRotationMessage).toBe(rotated ? 'This dataset’s stored encryption key could not be unwrapped (it may belong to a different client or an older setup), so the export generated and saved a new key. This export is decryptable; any earlier encrypted exports of this dataset are not.' : undefined);
  });
});

describe('groups', () => {
  const members = ['m1', 'm2', 'm3'].map((id) => csvSource(id, `Month ${id}`, undefined, { delimiter: ',' }));
  const header = { id: 'id', email: 'email' };
  function group(extra: Partial<DataSourceGroup> = {}): DataSourceGroup {
    return {
      id: 'g1', name: 'Monthly', sourceType: 'csv', memberSourceIds: ['m1', 'm2', 'm3'],
      canonicalSchema: [canonical('c1', 'id'), canonical('c2', 'email', { shouldPseudonymize: true }), canonical('c3', 'site'), canonical('c4', 'x', { shouldImport: false })],
      memberMappings: {
        m2: { sourceId: 'm2', bindings: { c1: { kind: 'mapped', physicalName: 'ID_no' } }, unmappedPhysicalColumns: [] },
        m3: { sourceId: 'm3', bindings: { c3: { kind: 'constant', value: 'North' } }, unmappedPhysicalColumns: [] },
      },
      sourceColumn: { enabled: true, columnName: '__source', labels: { m1: 'January' } },
      createdAt: at, updatedAt: at, ...extra,
    };
  }
  const preview: Reply = (_c, args) => ({
    columns: (args.filePath === '/data/m2.csv' ? ['ID_no', 'email', 'site'] : ['id', 'email', 'site']).map((name) => ({ name, type: 'string' })),
    rows: [header], total_rows: 1,
  });

  it('writes one file: the first member with a header row, the others appended, each row naming its member', async () => {
    const excel: DataSourceGroup = { ...group(), id: 'g2', name: 'Sheets', sourceType: 'excel', memberSourceIds: ['x1'] };
    const gone: DataSourceGroup = { ...group(), id: 'g3', name: 'Deselected', memberSourceIds: ['zz'] };
    const x1: DataSource = { ...csvSource('x1', 'Sheet one', [col('id')]), type: 'excel' };
    const d = dataset([...members, x1], { dataSourceGroups: [gone, group(), excel], encryptedDataKey: 'K' });
    const result = await service(application({ preview_csv_data: preview })).exportDataSet(d, { outputDirectory: '', exportFormat: 'csv' });

    const sent = configs('streaming_csv_export');
    expect(sent.map((c) => [c.output_file_path, c.include_headers, c.append])).toEqual([
      ['/out/Monthly.csv', true, false],
      ['/out/Monthly.csv', false, true],
      ['/out/Monthly.csv', false, true],
    ]);
    expect(sent.map((c) => (c.columns as Array<{ name: string }>).map((x) => x.name))).toEqual([
      ['id', 'email', 'site'], ['ID_no', 'email', 'site'], ['id', 'email'],
    ]);
    expect(sent.map((c) => c.injected_columns)).toEqual([
      [{ name: '__source', value: 'January' }],
      [{ name: '__source', value: 'Month m2' }],
      [{ name: 'site', value: 'North' }, { name: '__source', value: 'Month m3' }],
    ]);
    expect(sent[1]).toMatchObject({ encryption_enabled: true, date_locale: 'uk', id_token: 'id-token', encrypted_data_key: 'K' });
    expect(configs('streaming_excel_export').map((c) => c.output_file_path)).toEqual(['/out/Sheet_one.csv']);
    expect(result.exportResults.map((r) => [r.dataSourceName, r.rowCount])).toEqual([['Monthly', 9], ['Sheet one', 3]]);
    expect(result.exportResults[0].exportedColumns).toEqual(['id', 'email', 'site', '__source']);
  });

  it('stops a group with a blocking member and does not export its members on their own', async () => {
    const schema = [canonical('c1', 'id', { required: true }), canonical('c2', 'email')];
    const d = dataset(members, { dataSourceGroups: [group({ memberMappings: {}, canonicalSchema: schema })], encryptedDataKey: 'K' });
    const result = await service(application({
      preview_csv_data: (_c, args) => ({
        columns: (args.filePath === '/data/m3.csv' ? ['email'] : ['id', 'email']).map((name) => ({ name, type: 'string' })),
        rows: [],
      }),
    })).exportDataSet(d, { outputDirectory: '', exportFormat: 'csv' });
    expect(result.exportResults).toMatchObject([{
      dataSourceId: 'g1', success: false, filePath: '',
      error: 'Group "Monthly" has unresolved required-column issues — resolve them in the group\'s Differences tab before exporting. Affected: Month m3 (missing required: id)',
    }]);
    expect(commands()).not.toContain('streaming_csv_export');
    expect(result.success).toBe(false);
  });
});
