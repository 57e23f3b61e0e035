// The decrypt screen's logic, apart from React: which datasets it offers,
// where the readable copy goes, the file analysis and the decryption run
// with its one retry under the legacy password key. The command calls come
// in as functions so the steps can be checked without the desktop host.
import type { DataSet } from '@/lib/datasets/types';
import { derivePasswordKey, deriveLegacyPasswordKey } from '@/lib/crypto/password-key';
import { errorText } from '@/lib/text';

export interface Notice {
  message: string;
  details?: string;
}

export interface DecryptColumn {
  name: string;
  selected: boolean;
}

export interface DecryptResult {
  success: boolean;
  message: string;
  total_rows_processed: number;
  output_file_path: string;
  error: string | null;
}

export interface DecryptProgress {
  current_row: number;
  total_rows: number;
  status: string;
  percentage: number;
}

export interface DecryptCsvConfig {
  input_file_path: string;
  output_file_path: string;
  delimiter: string;
  has_headers: boolean;
  columns_to_decrypt: string[];
  id_token: string;
  client_id: string | null;
  password_hash?: string;
  encrypted_data_key: string;
}

export const DELIMITERS: { label: string; value: string }[] = [
  { label: 'Comma (,)', value: ',' },
  { label: 'Semicolon (;)', value: ';' },
  { label: 'Tab (\\t)', value: '\t' },
  { label: 'Pipe (|)', value: '|' },
];

// A dataset bound to no client matches only when no client is chosen.
export function datasetsForClient(list: DataSet[], client: string | null): DataSet[] {
  return list.filter((d) => (d.clientId ?? null) === (client ?? null));
}

export function datasetOptionLabel(d: DataSet): string {
  const created = d.createdAt instanceof Date ? d.createdAt : new Date(d.createdAt);
  return `${d.name} · ${created.toLocaleString()}` + (d.encryptedDataKey ? '' : ' — no encryption key');
}

export function fileName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  return last === '' ? 'output.csv' : last;
}

// "{folder}\decrypted\{name}". The folder's own separator is used, so a
// Windows path keeps backslashes and a path of this platform ("/home/...")
// gets slashes rather than a folder name glued to a backslash.
export function outputFilePath(inputPath: string, outputFolder: string): string {
  const name = fileName(inputPath);
  let folder = outputFolder;
  if (!folder) {
    const cut = Math.max(inputPath.lastIndexOf('\\'), inputPath.lastIndexOf('/'));
    folder = cut >= 0 ? inputPath.slice(0, cut) : '';
  }
  const sep = folder.includes('\\') || (!folder.includes('/') && inputPath.includes('\\')) ? '\\' : '/';
  const base = folder.endsWith(sep) ? folder.slice(0, -1) : folder;
  return `${base}${sep}decrypted${sep}${name}`;
}

export function columnsHeading(columns: DecryptColumn[]): string {
  const selected = columns.filter((c) => c.selected).length;
  return `Select Columns to Decrypt (${selected} of ${columns.length} selected)`;
}

export function allSelected(columns: DecryptColumn[]): boolean {
  return columns.length > 0 && columns.every((c) => c.selected);
}

// "Select All" selects every column; "Deselect All" (shown when all are) clears them.
export function toggleAll(columns: DecryptColumn[]): DecryptColumn[] {
  const to = !allSelected(columns);
  return columns.map((c) => ({ ...c, selected: to }));
}

export function decryptButtonText(columns: DecryptColumn[], busy: boolean): string {
  if (busy) return 'Decrypting...';
  const n = columns.filter((c) => c.selected).length;
  return `Decrypt ${n} Column${n === 1 ? '' : 's'}`;
}

export interface AnalysisCalls {
  validateCsvFile(path: string, delimiter: string): Promise<Record<string, unknown>>;
  previewCsvData(path: string, options: { delimiter: string; hasHeaders: boolean; previewRows: number }): Promise<Record<string, unknown>>;
}

export type AnalysisOutcome = { columns: DecryptColumn[]; success: string } | { error: Notice };

export async function analyzeFile(
  path: string,
  delimiter: string,
  hasHeaders: boolean,
  calls: AnalysisCalls,
): Promise<AnalysisOutcome> {
  if (!path) return { error: { message: 'Please select a CSV file first' } };
  try {
    const validation = await calls.validateCsvFile(path, delimiter);
    if (!validation.is_valid) {
      return { error: { message: 'Invalid CSV file', details: (validation.error as string) || 'Unknown error' } };
    }
    const preview = await calls.previewCsvData(path, { delimiter, hasHeaders, previewRows: 10 });
    const names = ((preview.columns as { name: string }[]) ?? []).map((c) => c.name);
    return {
      columns: names.map((name) => ({ name, selected: false })),
      success: `Found ${names.length} columns in the file`,
    };
  } catch (e) {
    return { error: { message: 'Error analyzing file', details: errorText(e) } };
  }
}

export interface DecryptForm {
  inputPath: string;
  outputFolder: string;
  datasetId: string;
  password: string;
  delimiter: string;
  hasHeaders: boolean;
  columns: DecryptColumn[];
}

// The checks made before anything runs, in order; the first that fails.
export function checkDecryption(form: DecryptForm, datasets: DataSet[]): Notice | null {
  if (!form.inputPath) return { message: 'Please select an input file' };
  if (!form.datasetId) return { message: 'Please select the dataset this file was exported from' };
  const dataset = datasets.find((d) => d.id === form.datasetId);
  if (!dataset) return { message: 'Selected dataset not found' };
  if (!dataset.encryptedDataKey) {
    return { message: 'This dataset does not have an encryption key. It may not have been used for encrypted exports yet.' };
  }
  if (!form.columns.some((c) => c.selected)) return { message: 'Please select at least one column to decrypt' };
  return null;
}

export interface DecryptCalls {
  decryptCsv(config: DecryptCsvConfig): Promise<DecryptResult>;
  getIdToken(): Promise<string | null>;
}

export type DecryptOutcome = { result: DecryptResult; success?: string; error?: Notice } | { error: Notice };

// Runs a decryption whose checks have passed. A wrong key form makes the
// command fail (its cells then hold values of which none decrypts), so a
// failed run with a password is tried once more with the legacy key.
export async function runDecryption(
  form: DecryptForm,
  dataset: DataSet,
  selectedClient: string | null,
  calls: DecryptCalls,
): Promise<DecryptOutcome> {
  try {
    const token = await calls.getIdToken();
    if (!token) return { error: { message: 'Failed to get authentication token. Please ensure you are logged in.' } };
    let key: string | undefined;
    let legacy: string | undefined;
    if (form.password) {
      key = (await derivePasswordKey(form.password, dataset.id))?.derivedKeyHex;
      legacy = (await deriveLegacyPasswordKey(form.password, dataset.id)).derivedKeyHex;
    }
    const config: DecryptCsvConfig = {
      input_file_path: form.inputPath,
      output_file_path: outputFilePath(form.inputPath, form.outputFolder),
      delimiter: form.delimiter,
      has_headers: form.hasHeaders,
      columns_to_decrypt: form.columns.filter((c) => c.selected).map((c) => c.name),
      id_token: token,
      client_id: selectedClient ?? null,
      ...(key !== undefined ? { password_hash: key } : {}),
      encrypted_data_key: dataset.encryptedDataKey as string,
    };
    let result = await calls.decryptCsv(config);
    if (!result.success && legacy !== undefined && legacy !== key) {
      try {
        const second = await calls.decryptCsv({ ...config, password_hash: legacy });
        if (second.success) result = second;
      } catch {
        // The first answer says more about what went wrong than the retry's.
      }
    }
    if (result.success) return { result, success: `Successfully decrypted ${result.total_rows_processed} rows` };
    return { result, error: { message: 'Decryption failed', details: result.error || 'Unknown error' } };
  } catch (e) {
    return { error: { message: 'Error during decryption', details: errorText(e) } };
  }
}
