// The CSV-import page's logic, apart from React: the scanned files as the
// application returns them, the per-file delimiter choice, the entry rules
// of the number fields, and the checks and request of the import.
import type { DatabaseConfig } from '@/lib/connections/sql-connection';
import { LOOPBACK_HOST } from '@/lib/connections/sql-connection';

export interface CsvColumn {
  name: string;
  type: string;
  nullable: boolean;
  format?: string | null;
}

export interface CsvFileInfo {
  file_name: string;
  file_path: string;
  estimated_rows: number;
  columns: CsvColumn[];
  table_name: string;
  detected_delimiter: string;
  delimiter_confidence: number;
}

export interface ImportProgress {
  current_file: string;
  files_processed: number;
  total_files: number;
  rows_loaded: number;
  rows_converted: number;
  rows_imported: number;
  total_rows: number;
  status: string;
  percentage: number | null;
}

export interface ImportResult {
  success: boolean;
  message: string;
  files_processed: number;
  total_rows_imported: number;
  tables_created: string[];
  errors: string[];
}

export interface ImportOptions {
  create_tables: boolean;
  overwrite_existing: boolean;
  table_prefix: string;
}

export interface CsvImportConfig {
  folder_path: string;
  database_config: DatabaseConfig;
  create_tables: boolean;
  overwrite_existing: boolean;
  table_prefix?: string;
  auto_detect_delimiter: boolean;
  csv_files: CsvFileInfo[];
  preview_rows: number;
}

export const DEFAULT_PREVIEW_ROWS = 100;
export const MAX_PREVIEW_ROWS = 10000;
// At most this many found files are listed open at first.
export const OPEN_LIST_MAX_FILES = 5;

export const DELIMITER_CHOICES: { label: string; value: string }[] = [
  { label: ', (Comma)', value: ',' },
  { label: '; (Semicolon)', value: ';' },
  { label: 'Tab', value: '\t' },
  { label: '| (Pipe)', value: '|' },
];

export function defaultConnection(): DatabaseConfig {
  return {
    db_type: 'sqlserver',
    host: LOOPBACK_HOST,
    port: 1433,
    database: '',
    username: '',
    password: '',
    use_connection_string: false,
    connection_timeout: 30,
    auth_method: 'sql',
    connection_method: 'tcp',
    named_pipe_path: '',
  };
}

export function defaultOptions(): ImportOptions {
  return { create_tables: true, overwrite_existing: true, table_prefix: '' };
}

// Empty, non-numeric or zero gives 100, a negative value 1.
export function previewRowsEntry(text: string): number {
  const n = parseInt(text, 10);
  if (!Number.isFinite(n) || n === 0) return DEFAULT_PREVIEW_ROWS;
  return Math.min(MAX_PREVIEW_ROWS, Math.max(1, n));
}

// Empty, non-numeric or zero gives 1433.
export function portEntry(text: string): number {
  const n = parseInt(text, 10);
  return Number.isFinite(n) && n !== 0 ? n : 1433;
}

export function filesStartOpen(count: number): boolean {
  return count <= OPEN_LIST_MAX_FILES;
}

export function delimiterName(d: string): string {
  return d === '\t' ? 'Tab' : d;
}

export function shownDelimiter(file: CsvFileInfo, choices: Record<string, string>): string {
  return choices[file.file_path] ?? (file.detected_delimiter || ',');
}

export function detectionNote(file: CsvFileInfo): string | null {
  if (!file.detected_delimiter || typeof file.delimiter_confidence !== 'number') return null;
  return `(Detected: ${delimiterName(file.detected_delimiter)}, ${Math.round(file.delimiter_confidence * 100)}% confidence)`;
}

export function fileSummary(file: CsvFileInfo): string {
  return `Rows: ${Number(file.estimated_rows).toLocaleString()} | Columns: ${file.columns.length} | Table: ${file.table_name}`;
}

// One entry per column type, in the order the types first appear.
export function typeCounts(columns: CsvColumn[]): { type: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const c of columns) counts.set(c.type, (counts.get(c.type) ?? 0) + 1);
  return Array.from(counts, ([type, count]) => ({ type, count }));
}

function needsLogin(c: DatabaseConfig): boolean {
  return (c.auth_method ?? 'sql') === 'sql';
}

export function canImport(
  folder: string,
  files: CsvFileInfo[],
  importing: boolean,
  c: DatabaseConfig,
): boolean {
  if (!folder || files.length === 0 || importing || !c.database) return false;
  return !(needsLogin(c) && (!c.username || !c.password));
}

export function importProblem(folder: string, files: CsvFileInfo[], c: DatabaseConfig): string | null {
  if (!folder) return 'Please select a folder first';
  if (files.length === 0) return 'No CSV files found. Please scan the folder first.';
  if (!c.database || (needsLogin(c) && (!c.username || !c.password))) return 'Please provide database connection details';
  return null;
}

// Every scanned file, its detected delimiter replaced by the user's choice.
export function filesToSend(files: CsvFileInfo[], choices: Record<string, string>): CsvFileInfo[] {
  return files.map((f) =>
    choices[f.file_path] !== undefined ? { ...f, detected_delimiter: choices[f.file_path] } : f,
  );
}

export function importRequest(
  folder: string,
  connection: DatabaseConfig,
  options: ImportOptions,
  files: CsvFileInfo[],
  choices: Record<string, string>,
  previewRows: number,
): CsvImportConfig {
  return {
    folder_path: folder,
    database_config: connection,
    create_tables: options.create_tables,
    overwrite_existing: options.overwrite_existing,
    ...(options.table_prefix ? { table_prefix: options.table_prefix } : {}),
    auto_detect_delimiter: true,
    csv_files: filesToSend(files, choices),
    preview_rows: previewRows,
  };
}

export function importDoneText(r: ImportResult): string {
  return `Import completed successfully! Processed ${r.files_processed} files and imported ${r.total_rows_imported} rows.`;
}

export function count(n: unknown): string {
  return (typeof n === 'number' && Number.isFinite(n) ? n : 0).toLocaleString();
}
