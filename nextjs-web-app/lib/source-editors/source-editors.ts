// The data-source editors' pure side: form state from a stored source, the
// native commands' arguments, the ExtractionResult each command's answer
// becomes, the saved DataSource of each editor, the inline database form's
// checks and the page's save step over the dataset store.
import type { ExtractionResult } from '../column-config/column-config';
import {
  DEFAULT_PORTS,
  LOOPBACK_HOST,
  DatabaseConfig,
  DbType,
  SqlConnection,
  connectionToDatabaseConfig,
  sourceConfigToDatabaseConfig,
} from '../connections/sql-connection';
import type { DataSet, DataSource, DataSourceType, ImportConfiguration } from '../datasets/types';
import { dataSourceId } from '../datasets/ids';

export const PREVIEW_ROWS = 10;

type Json = Record<string, unknown>;
const str = (v: unknown, d: string) => (typeof v === 'string' ? v : d);
const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);

// The name a picked file suggests: its file name without the last extension.
export function nameFromPath(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? path;
  const dot = file.lastIndexOf('.');
  return `${dot > 0 ? file.slice(0, dot) : file} Import`;
}

export const DELIMITERS: Array<[label: string, value: string]> = [
  ['Comma (,)', ','], ['Semicolon (;)', ';'], ['Tab', '\t'], ['Pipe (|)', '|'],
];
export const ENCODINGS: Array<[string, string]> = [
  ['UTF-8', 'utf-8'], ['UTF-16', 'utf-16'], ['ISO-8859-1', 'iso-8859-1'], ['Windows-1252', 'windows-1252'],
];
export const DATE_FORMATS: Array<[string, string]> = [
  ['DD/MM/YYYY (UK / Ireland)', 'uk'], ['YYYY-MM-DD (ISO)', 'utc_iso'], ['MM/DD/YYYY (US)', 'mdy'], ['Auto-detect', 'auto'],
];

export interface CsvForm {
  name: string;
  filePath: string;
  delimiter: string;
  hasHeader: boolean;
  encoding: string;
  skipLines: number;
  quoteChar: string;
  escapeChar: string;
  dateLocale: string;
  isActive: boolean;
}

export function csvForm(s: DataSource): CsvForm {
  const c = s.configuration as Json;
  return {
    name: s.name,
    filePath: str(c.filePath, ''),
    delimiter: str(c.delimiter, ','),
    hasHeader: bool(c.hasHeader, true),
    encoding: str(c.encoding, 'utf-8'),
    skipLines: num(c.skipLines, 0),
    quoteChar: str(c.quoteChar, '"'),
    escapeChar: str(c.escapeChar, '"'),
    dateLocale: str(c.dateLocale, 'uk'),
    isActive: s.isActive,
  };
}

// Number fields of the forms: anything that is no number, or lies below the
// floor, becomes the fallback.
export function numberField(text: string, floor: number, fallback: number): number {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) || n < floor ? fallback : n;
}

export function csvPreviewArgs(f: CsvForm) {
  return { delimiter: f.delimiter, hasHeaders: f.hasHeader, previewRows: PREVIEW_ROWS, dateLocale: f.dateLocale };
}

// validate_csv_file's answer applied to the form: only a valid result that
// names a delimiter changes anything.
export function applyCsvValidation(f: CsvForm, result: Json): CsvForm {
  const delimiter = result.detected_delimiter;
  if (result.is_valid !== true || typeof delimiter !== 'string' || delimiter === '') return f;
  return { ...f, delimiter, hasHeader: typeof result.has_header === 'boolean' ? result.has_header : f.hasHeader };
}

type ColumnAnswer = { name?: unknown; type?: unknown; nullable?: unknown } | string;

function extraction(
  columns: unknown,
  rows: unknown,
  rowCount: number,
  source: DataSource,
  nullable: (c: Exclude<ColumnAnswer, string>) => boolean,
  now: Date,
): ExtractionResult | null {
  const list = (Array.isArray(columns) ? (columns as ColumnAnswer[]) : [])
    .map((c) =>
      typeof c === 'string'
        ? { name: c, type: 'string', nullable: true, isPrimaryKey: false }
        : {
            name: str(c?.name, ''),
            type: str(c?.type, '') || 'string',
            nullable: nullable(c ?? {}),
            isPrimaryKey: false,
          },
    )
    .filter((c) => c.name !== '');
  if (list.length === 0) return null;
  return {
    columns: list,
    rowCount,
    previewData: Array.isArray(rows) ? (rows as Json[]) : [],
    sourceInfo: source,
    extractedAt: now,
  };
}

export function csvExtraction(result: Json, source: DataSource, now = new Date()): ExtractionResult | null {
  return extraction(result.columns, result.rows, num(result.total_rows, 0), source, (c) => bool(c.nullable, true), now);
}

// An Excel preview hands over the preview rows' count, not the sheet's.
export function excelExtraction(columns: unknown[], rows: Json[], source: DataSource, now = new Date()): ExtractionResult | null {
  if (columns.length === 0 || rows.length === 0) return null;
  return extraction(columns, rows, rows.length, source, () => true, now);
}

export function databaseExtraction(result: Json, source: DataSource, now = new Date()): ExtractionResult | null {
  if (result.success !== true) return null;
  const data = (result.data ?? {}) as Json;
  const rows = Array.isArray(data.rows) ? data.rows : [];
  const total = num(data.total_rows, 0) || rows.length;
  return extraction(data.columns, rows, total, source, (c) => bool(c.nullable, false), now);
}

export function withImport(config: Json, importConfiguration: ImportConfiguration | null | undefined): Json {
  const out = { ...config };
  if (importConfiguration) out.importConfiguration = importConfiguration;
  return out;
}

export function csvSource(base: DataSource, f: CsvForm, ic: ImportConfiguration | null, now = new Date()): DataSource {
  const { name, isActive, ...rest } = f;
  const configuration = withImport(
    {
      filePath: rest.filePath, delimiter: rest.delimiter, hasHeader: rest.hasHeader, encoding: rest.encoding,
      skipLines: rest.skipLines, quoteChar: rest.quoteChar, escapeChar: rest.escapeChar, dateLocale: rest.dateLocale,
    },
    ic,
  );
  return { ...base, name, type: 'csv', configuration, isActive, updatedAt: now };
}

export interface ExcelForm {
  name: string;
  filePath: string;
  sheetName: string;
  sheetIndex: number;
  hasHeader: boolean;
  startRow: number;
  endRow: string;
  startColumn: string;
  endColumn: string;
  isActive: boolean;
}

export function excelForm(s: DataSource): ExcelForm {
  const c = s.configuration as Json;
  return {
    name: s.name,
    filePath: str(c.filePath, ''),
    sheetName: str(c.sheetName, ''),
    sheetIndex: num(c.sheetIndex, 0),
    hasHeader: bool(c.hasHeader, true),
    startRow: num(c.startRow, 1),
    endRow: typeof c.endRow === 'number' ? String(c.endRow) : '',
    startColumn: str(c.startColumn, 'A'),
    endColumn: str(c.endColumn, ''),
    isActive: s.isActive,
  };
}

export const columnLetters = (text: string) => text.toUpperCase().replace(/[^A-Z]/g, '');

const endRowValue = (text: string) => {
  const n = Number.parseInt(text, 10);
  return text.trim() === '' || Number.isNaN(n) ? undefined : n;
};

export function excelPreviewArgs(f: ExcelForm) {
  const args: Json = {
    sheetIndex: f.sheetIndex,
    hasHeaders: f.hasHeader,
    startRow: f.startRow,
    startColumn: f.startColumn,
    previewRows: PREVIEW_ROWS,
  };
  if (f.sheetName !== '') args.sheetName = f.sheetName;
  const end = endRowValue(f.endRow);
  if (end !== undefined) args.endRow = end;
  if (f.endColumn !== '') args.endColumn = f.endColumn;
  return args;
}

export function excelSource(base: DataSource, f: ExcelForm, ic: ImportConfiguration | null, now = new Date()): DataSource {
  const config: Json = {
    filePath: f.filePath, sheetName: f.sheetName, sheetIndex: f.sheetIndex, hasHeader: f.hasHeader,
    startRow: f.startRow, startColumn: f.startColumn,
  };
  const end = endRowValue(f.endRow);
  if (end !== undefined) config.endRow = end;
  if (f.endColumn !== '') config.endColumn = f.endColumn;
  return { ...base, name: f.name, type: 'excel', configuration: withImport(config, ic), isActive: f.isActive, updatedAt: now };
}

export const sheetsFoundText = (sheets: string[]) => `Found ${sheets.length} sheets: ${sheets.join(', ')}`;

export interface DatabaseForm {
  name: string;
  tableName: string;
  query: string;
  useCustomQuery: boolean;
  isActive: boolean;
  connectionId: string;
  dbType: DbType;
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  connectionString: string;
  useConnectionString: boolean;
  schema: string;
  sslMode: string;
  connectionTimeout: number;
  auth_method: string;
  connection_method: string;
  named_pipe_path: string;
}

export const DB_TYPES: Array<[string, DbType]> = [
  ['PostgreSQL', 'postgresql'], ['MySQL', 'mysql'], ['SQL Server', 'sqlserver'], ['Oracle', 'oracle'], ['SQLite', 'sqlite'],
];

// A linked source names a saved connection that still exists; one whose
// connection was deleted opens as an inline source with default values.
export function databaseForm(s: DataSource, connections: readonly SqlConnection[]): DatabaseForm {
  const c = s.configuration as Json;
  const linked = typeof c.connectionId === 'string' && connections.some((x) => x.id === c.connectionId);
  const own = linked ? {} : c;
  return {
    name: s.name,
    tableName: str(c.tableName, ''),
    query: str(c.query, ''),
    useCustomQuery: bool(c.useCustomQuery, false),
    isActive: s.isActive,
    connectionId: linked ? (c.connectionId as string) : '',
    dbType: str(own.dbType, 'postgresql') as DbType,
    host: str(own.host, LOOPBACK_HOST),
    port: num(own.port, 5432),
    database: str(own.database, ''),
    username: str(own.username, ''),
    password: str(own.password, ''),
    connectionString: str(own.connectionString, ''),
    useConnectionString: bool(own.useConnectionString, false),
    schema: str(own.schema, 'public'),
    sslMode: str(own.sslMode, 'prefer'),
    connectionTimeout: num(own.connectionTimeout, 30),
    auth_method: str(own.auth_method, 'sql'),
    connection_method: str(own.connection_method, 'tcp'),
    named_pipe_path: str(own.named_pipe_path, ''),
  };
}

export const withDatabaseType = (f: DatabaseForm, dbType: DbType): DatabaseForm => ({ ...f, dbType, port: DEFAULT_PORTS[dbType] });

function inlineSettings(f: DatabaseForm): Json {
  return {
    dbType: f.dbType, host: f.host, port: f.port, database: f.database, username: f.username, password: f.password,
    connectionString: f.connectionString, useConnectionString: f.useConnectionString, schema: f.schema,
    sslMode: f.sslMode, connectionTimeout: f.connectionTimeout, auth_method: f.auth_method,
    connection_method: f.connection_method, named_pipe_path: f.named_pipe_path,
  };
}

export function databaseConfigFor(f: DatabaseForm, connections: readonly SqlConnection[]): DatabaseConfig {
  const saved = f.connectionId ? connections.find((c) => c.id === f.connectionId) : undefined;
  return saved ? connectionToDatabaseConfig(saved) : sourceConfigToDatabaseConfig(inlineSettings(f));
}

// The inline form's checks before a connection test, in their order.
export function inlineTestProblem(f: DatabaseForm): string | null {
  if (f.host.trim() === '' || f.database.trim() === '') return 'Please fill in the host and database name';
  if (f.useConnectionString) return f.connectionString.trim() === '' ? 'Please provide a connection string' : null;
  if (f.auth_method === 'sql' && (f.username.trim() === '' || f.password === '')) return 'Please provide username and password';
  return null;
}

export function previewProblem(f: DatabaseForm, connected: boolean): string | null {
  if (!connected) return 'Please test the connection first';
  if (f.useCustomQuery) return f.query.trim() === '' ? 'Please provide a SQL query' : null;
  return f.tableName.trim() === '' ? 'Please select a table or provide a custom query' : null;
}

export function databaseSource(base: DataSource, f: DatabaseForm, ic: ImportConfiguration | null, now = new Date()): DataSource {
  const common = { tableName: f.tableName, query: f.query, useCustomQuery: f.useCustomQuery };
  const configuration = f.connectionId
    ? withImport({ connectionId: f.connectionId, ...common }, ic)
    : withImport({ ...inlineSettings(f), ...common }, ic);
  return { ...base, name: f.name, type: 'database', configuration, isActive: f.isActive, updatedAt: now };
}

export function newSource(type: DataSourceType, now = new Date()): DataSource {
  return { id: '', name: '', type, configuration: {}, isActive: true, createdAt: now, updatedAt: now };
}

export function pageTitle(source: DataSource | null, isNew: boolean): string {
  if (!source) return 'Create Data Source';
  if (isNew) return `Create ${source.type.toUpperCase()} Data Source`;
  return source.name || 'Edit Data Source';
}

export interface SaveStore {
  dataSets: DataSet[];
  updateDataSet(id: string, patch: Partial<DataSet>): Promise<boolean>;
  addDataSourceToSet(id: string, source: DataSource): Promise<boolean>;
  addDataSourceToGroup(id: string, source: DataSource, groupId: string): Promise<boolean>;
}

// The page's save step: the address to move to after a new source, or null
// when the page stays; throws the failure text.
export async function saveDataSource(
  store: SaveStore,
  datasetId: unknown,
  datasourceId: string,
  source: DataSource,
  groupId: string | undefined,
  now = new Date(),
): Promise<string | null> {
  if (typeof datasetId !== 'string') throw new Error('Invalid dataset ID');
  if (datasourceId !== 'new' && source.id) {
    const dataSet = store.dataSets.find((d) => d.id === datasetId);
    if (!dataSet) throw new Error('Dataset not found');
    const dataSources = dataSet.dataSources.map((s) => (s.id === source.id ? { ...source, updatedAt: now } : s));
    if (!(await store.updateDataSet(datasetId, { dataSources }))) throw new Error('Failed to update data source in dataset');
    return null;
  }
  const created = { ...source, id: dataSourceId(now.getTime()), createdAt: now, updatedAt: now };
  const ok = groupId
    ? await store.addDataSourceToGroup(datasetId, created, groupId)
    : await store.addDataSourceToSet(datasetId, created);
  if (!ok) throw new Error('Failed to add data source to dataset');
  return `/data-extract/dataset/${datasetId}/datasource/${created.id}`;
}
