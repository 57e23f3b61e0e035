// The export run: turns one dataset into protected output files in a folder
// the user picks (one file per exported csv group, one per other source)
// and packs them into one dataset archive. It only orchestrates: keys,
// command choice and requests; the row work happens in the application's
// export commands. One process-wide instance (getInstance); one run at a
// time is the caller's rule. Source and group failures are counted in the
// result; a stop before or outside them throws "Dataset export failed: ...".
// Key material (the anonymise key, the password key) lives only in memory.
import { getStoredClient } from '@/lib/auth/client-storage';
import { signInSource } from '@/lib/auth/sign-in-source';
import {
  SQL_CONNECTIONS_KEY,
  SqlConnection,
  connectionToDatabaseConfig,
  parseStoredConnections,
  sourceConfigToDatabaseConfig,
} from '@/lib/connections/sql-connection';
import { PasswordKey, derivePasswordKey } from '@/lib/crypto/password-key';
import type { DataSet, DataSource, DataSourceGroup, UiColumnConfig } from '@/lib/datasets/types';
import { DesktopBridge, isDesktopHost } from '@/lib/desktop-bridge';
import { detectSensitiveColumn } from '@/lib/detection/sensitivity';
import { analyzeMemberAlignment } from '@/lib/detection/alignment';
import { readAllMemberColumns } from '@/lib/groups/member-columns';
import { logger } from '@/lib/logger';
import { BrowserStorage } from '@/lib/storage/browser-storage';
import { TelemetryLevel, emitTelemetry } from '@/lib/telemetry';
import { errorText } from '@/lib/text';

type Json = Record<string, unknown>;

export type ExportFormat = 'ndjson' | 'csv';

export interface ExportOptions {
  outputDirectory: string;
  includeHeaders?: boolean;
  delimiter?: string;
  encoding?: string;
  exportFormat?: ExportFormat;
  encryptionPassword?: string;
  datasetId?: string;
}

export interface ExportProgressUpdate {
  current: number;
  total: number;
  status: string;
  currentDataSource?: { name: string; type: string; index: number };
}

export type ProgressCallback = (update: ExportProgressUpdate) => void;

export interface PseudonymizedColumnInfo {
  originalColumn: string;
  hashColumn: string;
  encryptedColumn: string;
  anonymizedColumn: string;
}

export interface ColumnConfig {
  name: string;
  should_import: boolean;
  should_pseudonymize: boolean;
  should_anonymize?: boolean;
  anon_pattern?: string;
  anon_options?: unknown;
  column_type?: string;
  nullable?: boolean;
  output_name?: string;
}

export interface SourceExportResult {
  dataSourceId: string;
  dataSourceName: string;
  filePath: string;
  rowCount: number;
  exportedColumns: string[];
  pseudonymizedColumns: PseudonymizedColumnInfo[];
  success: boolean;
  error?: string;
  columns?: ColumnConfig[];
}

export interface DataSetExportResult {
  dataSetId: string;
  dataSetName: string;
  totalDataSources: number;
  successfulExports: number;
  failedExports: number;
  exportResults: SourceExportResult[];
  outputDirectory: string;
  exportedAt: Date;
  success: boolean;
  encryptedDataKey?: string;
  clientId?: string;
  archivePath: string;
  keyRotated: boolean;
  keyRotationMessage?: string;
}

interface CommandResult {
  success?: boolean;
  error?: string | null;
  total_rows_processed?: number;
  encryption_key_info?: { encrypted_key_base64?: string } | null;
  archive_path?: string;
}

// What the run needs from the page; the defaults are the real services.
export interface ExportDeps {
  bridge: Pick<
    typeof DesktopBridge,
    | 'generateDatasetKey'
    | 'selectFolderDialog'
    | 'previewCsvData'
    | 'previewExcelData'
    | 'previewDatabaseData'
    | 'streamingCsvExport'
    | 'streamingExcelExport'
    | 'streamingNdjsonExport'
    | 'streamingDatabaseExport'
    | 'createDatasetArchive'
  >;
  isDesktopHost: () => boolean;
  getIdToken: () => Promise<string | null>;
  selectedClient: () => string | null;
  savedConnections: () => SqlConnection[];
  randomBytes: (n: number) => Uint8Array;
  telemetry: (level: TelemetryLevel, code: string, fields: Record<string, string>) => Promise<void>;
  now: () => Date;
}

// Relative source paths are joined to this folder (paths from the file
// picker are absolute); fixed when the interface is built.
export const RELATIVE_PATH_BASE = process.env.NEXT_PUBLIC_SOURCE_BASE_FOLDER || 'C:\\DataExtract';

export const KEY_ROTATION_MESSAGE =
  'This dataset’s stored encryption key could not be unwrapped (it may belong to a different client or an older setup), so the export generated and saved a new key. This export is decryptable; any earlier encrypted exports of this dataset are not.';

const AUTO_DETECT_ROWS = 50;

export function sanitizeFileName(name: string): string {
  return name.replace(/[^A-Za-z0-9]/g, '_').replace(/_+/g, '_');
}

const separatorOf = (folder: string) => (folder.includes('\\') ? '\\' : '/');

export function generateOutputPath(name: string, folder: string, format: string): string {
  return `${folder}${separatorOf(folder)}${sanitizeFileName(name)}${format === 'csv' ? '.csv' : '.ndjson'}`;
}

export function generateArchivePath(datasetName: string, folder: string, at: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  const day = `${at.getUTCFullYear()}-${two(at.getUTCMonth() + 1)}-${two(at.getUTCDate())}`;
  const time = `${two(at.getUTCHours())}-${two(at.getUTCMinutes())}-${two(at.getUTCSeconds())}`;
  return `${folder}${separatorOf(folder)}${sanitizeFileName(datasetName)}_${day}_${time}.tgz`;
}

export function resolveFilePath(path: string, base: string = RELATIVE_PATH_BASE): string {
  if (path.startsWith('/') || /^[A-Za-z]:/.test(path)) return path;
  return `${base}\\${path.replace(/\//g, '\\')}`;
}

interface ColumnRule {
  name: string;
  shouldPseudonymize: boolean;
  shouldAnonymize: boolean;
}

export function buildHeaders(imported: ColumnRule[]): string[] {
  const plain = imported.filter((c) => !c.shouldPseudonymize && !c.shouldAnonymize).map((c) => c.name);
  const pseudo = imported.filter((c) => c.shouldPseudonymize).flatMap((c) => [`${c.name}_hash`, `${c.name}_encrypted`, `${c.name}_anonymized`]);
  const anon = imported
    .filter((c) => c.shouldAnonymize)
    .flatMap((c) => [`${c.name}_hash`, `${c.name}_anonymized`]);
  return [...plain, ...pseudo, ...anon];
}

const pseudoInfo = (name: string): PseudonymizedColumnInfo => ({
  originalColumn: name,
  hashColumn: `${name}_hash`,
  encryptedColumn: `${name}_encrypted`,
  anonymizedColumn: `${name}_anonymized`,
});
const anonInfo = (name: string): PseudonymizedColumnInfo => ({ ...pseudoInfo(name), encryptedColumn: '' });

function columnConfig(c: UiColumnConfig): ColumnConfig {
  return {
    name: c.name,
    should_import: true,
    should_pseudonymize: c.shouldPseudonymize,
    should_anonymize: c.shouldAnonymize,
    anon_pattern: c.anonPattern,
    anon_options: c.anonOptions,
    column_type: c.targetType,
    nullable: true,
  };
}

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const lastSegment = (p: string) => p.split(/[\\/]/).pop() ?? '';

function defaultDeps(): ExportDeps {
  return {
    bridge: DesktopBridge,
    isDesktopHost,
    getIdToken: () => signInSource().getIdToken(),
    selectedClient: getStoredClient,
    savedConnections: () => {
      try {
        return parseStoredConnections(BrowserStorage.getItem(SQL_CONNECTIONS_KEY));
      } catch (e) {
        logger.warn('Failed to read saved SQL connections:', e);
        return [];
      }
    },
    randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
    telemetry: (level, code, fields) => emitTelemetry(level, code, fields),
    now: () => new Date(),
  };
}

// Run context handed to the per-source and per-group steps.
interface RunKeys {
  idToken: string | null;
  passwordKey: PasswordKey | null;
  encryptedDataKey?: string;
  clientId: string | null;
}

export class ExportService {
  private static instance: ExportService | null = null;
  private exportAnonymiseKey = '';
  private usedEncryptedDataKey: string | null = null;
  private readonly deps: ExportDeps;

  constructor(deps: Partial<ExportDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  static getInstance(): ExportService {
    if (!ExportService.instance) ExportService.instance = new ExportService();
    return ExportService.instance;
  }

  rememberUsedKey(result: CommandResult | null | undefined): void {
    const key = result?.encryption_key_info?.encrypted_key_base64;
    if (key) this.usedEncryptedDataKey = key;
  }

  private telemetry(level: TelemetryLevel, code: string, fields: Record<string, string>): void {
    try {
      this.deps.telemetry(level, code, fields).catch(() => {});
    } catch {
      // Reporting never fails the run.
    }
  }

  async exportDataSet(dataSet: DataSet, options: ExportOptions, onProgress: ProgressCallback = () => {}): Promise<DataSetExportResult> {
    const started = this.deps.now();
    this.exportAnonymiseKey = hex(this.deps.randomBytes(32));
    this.usedEncryptedDataKey = null;
    const format: ExportFormat = options.exportFormat ?? 'ndjson';
    try {
      const groups = dataSet.dataSourceGroups ?? [];
      this.telemetry('info', 'export_started', {
        sources: String(dataSet.dataSources.length),
        groups: String(groups.length),
        format: options.exportFormat ?? '',
      });

      const idToken = await this.deps.getIdToken();
      if (!idToken) logger.warn('No ID token available; exporting without one');

      const selected = this.deps.selectedClient();
      if (dataSet.clientId && selected && dataSet.clientId !== selected) {
        throw new Error(
          `This dataset belongs to client "${dataSet.clientId}" and cannot be exported under "${selected}". ` +
            `Switch back to "${dataSet.clientId}", or create a new dataset under "${selected}".`,
        );
      }
      if (!dataSet.clientId && selected) dataSet.clientId = selected;

      if (!dataSet.encryptedDataKey && idToken) {
        try {
          dataSet.encryptedDataKey = await this.deps.bridge.generateDatasetKey(idToken, selected ?? null);
        } catch (e) {
          throw new Error(`Failed to generate encryption key: ${errorText(e)}`);
        }
      }
      const startKey = dataSet.encryptedDataKey;

      let passwordKey: PasswordKey | null = null;
      if (options.encryptionPassword) {
        if (!dataSet.id) {
          throw new Error(
            'A password was provided but the dataset has no id, so the password key cannot be derived. Aborting rather than exporting without the password lock.',
          );
        }
        passwordKey = await derivePasswordKey(options.encryptionPassword, dataSet.id);
        if (!passwordKey) {
          throw new Error(
            'A password was provided but the password key could not be derived. Aborting rather than exporting without the password lock.',
          );
        }
      }

      let folder = options.outputDirectory;
      if (this.deps.isDesktopHost()) {
        const chosen = await this.deps.bridge.selectFolderDialog(options.outputDirectory);
        if (!chosen) throw new Error('Export cancelled: No output folder selected');
        folder = chosen;
      }

      const keys: RunKeys = { idToken, passwordKey, encryptedDataKey: startKey, clientId: selected ?? null };
      const runOptions = { ...options, outputDirectory: folder, exportFormat: format };
      const sources = dataSet.dataSources;
      const position = (id: string) => sources.findIndex((s) => s.id === id) + 1;
      const results: SourceExportResult[] = [];
      const done = new Set<string>();

      for (const group of groups) {
        const members = group.memberSourceIds
          .map((id) => sources.find((s) => s.id === id))
          .filter((s): s is DataSource => s !== undefined);
        const exported = group.sourceType === 'csv' && members.length > 0 && group.canonicalSchema.some((c) => c.shouldImport);
        if (!exported) continue;
        for (const m of members) done.add(m.id);
        onProgress({
          current: 0,
          total: 1,
          status: `Exporting group ${group.name}...`,
          currentDataSource: { name: group.name, type: group.sourceType, index: position(members[0].id) },
        });
        try {
          results.push(await this.exportGroupStreaming(group, members, runOptions, dataSet.name, onProgress, keys));
        } catch (e) {
          results.push({
            dataSourceId: group.id,
            dataSourceName: group.name,
            filePath: '',
            rowCount: 0,
            exportedColumns: [],
            pseudonymizedColumns: [],
            success: false,
            error: errorText(e) || 'Unknown error',
          });
        }
      }

      for (const source of sources) {
        if (done.has(source.id)) continue;
        onProgress({
          current: 0,
          total: 1,
          status: `Exporting ${source.name}...`,
          currentDataSource: { name: source.name, type: source.type, index: position(source.id) },
        });
        results.push(await this.exportDataSourceStreaming(source, runOptions, dataSet.name, onProgress, keys));
      }

      const successful = results.filter((r) => r.success).length;
      const failed = results.length - successful;
      onProgress({ current: sources.length, total: sources.length + 1, status: 'Creating archive...' });

      let archivePath = '';
      if (successful > 0 && this.deps.isDesktopHost()) {
        const entries = results
          .filter((r) => r.success && r.filePath)
          .map((r) => ({
            file_path: r.filePath,
            entry_name: lastSegment(r.filePath) || `${r.dataSourceName}.ndjson`,
            source_name: r.dataSourceName,
            columns: r.columns ?? [],
          }));
        try {
          const archive = (await this.deps.bridge.createDatasetArchive({
            dataset_name: dataSet.name,
            ndjson_files: entries,
            archive_path: generateArchivePath(dataSet.name, folder, this.deps.now()),
          })) as CommandResult;
          if (archive?.success && archive.archive_path) archivePath = archive.archive_path;
          else logger.warn('Dataset archive was not created:', archive?.error ?? 'no archive path returned');
        } catch (e) {
          logger.warn('Dataset archive failed:', e);
        }
      }
      onProgress({ current: sources.length + 1, total: sources.length + 1, status: 'Export completed' });

      let encryptedDataKey = startKey;
      let keyRotated = false;
      if (this.usedEncryptedDataKey && this.usedEncryptedDataKey !== startKey) {
        encryptedDataKey = this.usedEncryptedDataKey;
        keyRotated = true;
        logger.warn('The dataset key could not be unwrapped; the export used a new key');
      }

      const result: DataSetExportResult = {
        dataSetId: dataSet.id,
        dataSetName: dataSet.name,
        totalDataSources: sources.length,
        successfulExports: successful,
        failedExports: failed,
        exportResults: results,
        outputDirectory: folder,
        exportedAt: started,
        success: failed === 0 && successful > 0,
        encryptedDataKey,
        clientId: dataSet.clientId,
        archivePath,
        keyRotated,
        ...(keyRotated ? { keyRotationMessage: KEY_ROTATION_MESSAGE } : {}),
      };
      logger.info(`Dataset export completed. Success: ${successful}, Failed: ${failed}` + (archivePath ? `, Archive: ${archivePath}` : ''));
      this.telemetry(failed > 0 ? 'warn' : 'info', 'export_completed', {
        successful: String(successful),
        failed: String(failed),
        rows: String(results.reduce((n, r) => n + r.rowCount, 0)),
        durationMs: String(this.deps.now().getTime() - started.getTime()),
      });
      return result;
    } catch (e) {
      this.telemetry('error', 'export_failed', { durationMs: String(this.deps.now().getTime() - started.getTime()) });
      throw new Error(`Dataset export failed: ${errorText(e) || 'Unknown error'}`);
    }
  }

  // Common keys of every request of this run.
  private keyFields(keys: RunKeys, encryption: boolean, idToken: string | null): Json {
    return {
      encryption_enabled: encryption,
      id_token: idToken,
      client_id: keys.clientId,
      password_hash: keys.passwordKey?.derivedKeyHex ?? null,
      anonymise_key: this.exportAnonymiseKey,
      ...(keys.encryptedDataKey ? { encrypted_data_key: keys.encryptedDataKey } : {}),
    };
  }

  async exportGroupStreaming(
    group: DataSourceGroup,
    members: DataSource[],
    options: ExportOptions,
    datasetName: string,
    onProgress: ProgressCallback,
    keys: RunKeys,
  ): Promise<SourceExportResult> {
    const format = options.exportFormat ?? 'ndjson';
    const output = generateOutputPath(group.name, options.outputDirectory, format);
    const canonical = group.canonicalSchema.filter((c) => c.shouldImport);
    const encryption = canonical.some((c) => c.shouldPseudonymize);
    const sourceColumn = group.sourceColumn ?? { enabled: true, columnName: '__source', labels: {} };

    const read = await readAllMemberColumns(members, this.deps.bridge);
    const blocking = read
      .map((m) => analyzeMemberAlignment(group.canonicalSchema, m))
      .filter((a) => a.hasBlockingIssues)
      .map((a) => {
        const name = members.find((s) => s.id === a.sourceId)?.name ?? a.sourceId;
        const missing = a.missingRequired.filter((m) => !m.suggestion).map((m) => m.canonicalName);
        return `${name} (missing required: ${missing.join(', ')})`;
      });
    if (blocking.length > 0) {
      throw new Error(
        `Group "${group.name}" has unresolved required-column issues — resolve them in the group's Differences tab before exporting. Affected: ${blocking.join('; ')}`,
      );
    }

    let rows = 0;
    for (let i = 0; i < members.length; i++) {
      const member = members[i];
      const c = member.configuration;
      const bindings = group.memberMappings?.[member.id]?.bindings ?? {};
      const columns: ColumnConfig[] = [];
      const injected: Array<{ name: string; value: string }> = [];
      for (const col of canonical) {
        const binding = bindings[col.id];
        if (binding?.kind === 'constant') {
          injected.push({ name: col.canonicalName, value: binding.value });
          continue;
        }
        columns.push({
          name: binding?.kind === 'mapped' ? binding.physicalName : col.canonicalName,
          output_name: col.canonicalName,
          should_import: true,
          should_pseudonymize: col.shouldPseudonymize,
          should_anonymize: col.shouldAnonymize,
          anon_pattern: col.anonPattern,
          anon_options: col.anonOptions,
          column_type: col.targetType,
          nullable: true,
        });
      }
      if (sourceColumn.enabled) {
        injected.push({ name: sourceColumn.columnName, value: sourceColumn.labels?.[member.id] || member.name });
      }
      const filePath = text(c.filePath);
      const request: Json = {
        input_file_path: filePath ? resolveFilePath(filePath) : '',
        output_file_path: output,
        delimiter: text(c.delimiter) || ',',
        has_headers: typeof c.hasHeader === 'boolean' ? c.hasHeader : true,
        columns,
        include_headers: format === 'csv' ? i === 0 : false,
        ...this.keyFields(keys, encryption, keys.idToken ?? null),
        date_locale: text(c.dateLocale) || 'uk',
        append: i > 0,
        ...(injected.length > 0 ? { injected_columns: injected } : {}),
      };
      const result = (format === 'csv'
        ? await this.deps.bridge.streamingCsvExport(request)
        : await this.deps.bridge.streamingNdjsonExport(request)) as CommandResult;
      this.rememberUsedKey(result);
      if (!result?.success) throw new Error(result?.error || `Group export failed for member ${member.name}`);
      rows += result.total_rows_processed ?? 0;
      onProgress({ current: i + 1, total: members.length, status: `Exporting group "${group.name}" (${i + 1}/${members.length})` });
    }

    const columns: ColumnConfig[] = canonical.map((col) => ({
      name: col.canonicalName,
      should_import: true,
      should_pseudonymize: col.shouldPseudonymize,
      should_anonymize: col.shouldAnonymize,
      anon_pattern: col.anonPattern,
      anon_options: col.anonOptions,
      column_type: col.targetType,
      nullable: true,
    }));
    if (sourceColumn.enabled) {
      columns.push({
        name: sourceColumn.columnName,
        should_import: true,
        should_pseudonymize: false,
        should_anonymize: false,
        column_type: 'string',
        nullable: true,
      });
    }
    logger.info(`Group "${group.name}" exported ${rows} rows from ${members.length} members → ${output}`);
    return {
      dataSourceId: group.id,
      dataSourceName: group.name,
      filePath: output,
      rowCount: rows,
      exportedColumns: columns.map((col) => col.name),
      pseudonymizedColumns: canonical.filter((col) => col.shouldPseudonymize).map((col) => pseudoInfo(col.canonicalName)),
      success: true,
      columns,
    };
  }

  // The source's column setup, or one made from a preview of its file.
  private async columnSetup(source: DataSource): Promise<UiColumnConfig[]> {
    const stored = source.configuration.importConfiguration;
    if (stored) return stored.columns;
    try {
      const filePath = text(source.configuration.filePath);
      if (!filePath) throw new Error('No file path configured for data source');
      const preview = await this.deps.bridge.previewCsvData(resolveFilePath(filePath), {
        delimiter: text(source.configuration.delimiter) || ',',
        hasHeaders: typeof source.configuration.hasHeader === 'boolean' ? source.configuration.hasHeader : true,
        previewRows: AUTO_DETECT_ROWS,
      });
      const cols = (Array.isArray(preview.columns) ? preview.columns : []) as Array<{ name: string; type?: string }>;
      const rows = (Array.isArray(preview.rows) ? preview.rows : []) as Array<Record<string, unknown>>;
      return cols.map((col) => {
        const samples = rows.map((r) => r[col.name] ?? '');
        const found = detectSensitiveColumn(col.name, samples);
        const anonymise = found.shouldFlag && found.anonPattern !== 'token';
        const pseudonymise = found.shouldFlag && found.anonPattern === 'token';
        const type = col.type === 'number' ? 'decimal' : col.type === 'integer' ? 'integer' : col.type === 'boolean' ? 'boolean' : 'string';
        return {
          name: col.name,
          originalType: col.type ?? 'string',
          targetType: type,
          shouldImport: true,
          shouldPseudonymize: pseudonymise,
          shouldAnonymize: anonymise,
          ...(anonymise ? { anonPattern: found.anonPattern, anonOptions: found.anonOptions } : {}),
        };
      });
    } catch (e) {
      throw new Error(`Failed to auto-detect column structure: ${errorText(e)}`);
    }
  }

  private databaseConfig(source: DataSource): Json {
    const c = source.configuration;
    const saved = c.connectionId ? this.deps.savedConnections().find((s) => s.id === c.connectionId) : undefined;
    return (saved ? connectionToDatabaseConfig(saved) : sourceConfigToDatabaseConfig(c)) as unknown as Json;
  }

  private databaseTarget(source: DataSource): Json {
    const c = source.configuration;
    return c.useCustomQuery ? { query: text(c.query) } : { table_name: text(c.tableName) };
  }

  // The source's row count, for the log only; 1,000 when it cannot be read.
  async getFileInfo(source: DataSource): Promise<number> {
    const fallback = 1000;
    try {
      const c = source.configuration;
      if (source.type === 'database') {
        const target = this.databaseTarget(source);
        const r = await this.deps.bridge.previewDatabaseData(this.databaseConfig(source), {
          tableName: target.table_name as string | undefined,
          query: target.query as string | undefined,
          previewRows: 10,
        });
        const n = (r.data as { total_rows?: number } | undefined)?.total_rows ?? 0;
        return r.success ? Math.max(n, fallback) : fallback;
      }
      const filePath = text(c.filePath);
      if (!filePath) return fallback;
      const lower = filePath.toLowerCase();
      const r =
        source.type === 'excel' || lower.endsWith('.xlsx') || lower.endsWith('.xls')
          ? await this.deps.bridge.previewExcelData(resolveFilePath(filePath), { previewRows: 1 })
          : await this.deps.bridge.previewCsvData(resolveFilePath(filePath), { previewRows: 1 });
      return typeof r.total_rows === 'number' ? r.total_rows : fallback;
    } catch {
      return fallback;
    }
  }

  async exportDataSourceStreaming(
    source: DataSource,
    options: ExportOptions,
    datasetName: string,
    onProgress: ProgressCallback,
    keys: RunKeys,
  ): Promise<SourceExportResult> {
    const format = options.exportFormat ?? 'ndjson';
    try {
      const all = await this.columnSetup(source);
      const imported = all.filter((c) => c.shouldImport);
      const pseudonymised = all.filter((c) => c.shouldPseudonymize);
      const anonymised = all.filter((c) => c.shouldAnonymize);
      if (imported.length === 0) throw new Error('No columns selected for import');
      const output = generateOutputPath(source.name, options.outputDirectory, format);

      onProgress({ current: 0, total: 100, status: 'Getting file info...' });
      const rowsKnown = await this.getFileInfo(source);
      logger.info(`Exporting ${source.name} (about ${rowsKnown} rows) to ${output}`);

      const encryption = pseudonymised.length > 0;
      const idToken = encryption ? await this.deps.getIdToken() : null;
      const c = source.configuration;
      const filePath = text(c.filePath);
      const common: Json = {
        output_file_path: output,
        columns: imported.map(columnConfig),
        include_headers: format === 'csv' ? options.includeHeaders !== false : false,
        ...this.keyFields(keys, encryption, idToken),
      };
      const fileInput = {
        input_file_path: filePath ? resolveFilePath(filePath) : '',
        has_headers: typeof c.hasHeader === 'boolean' ? c.hasHeader : true,
      };
      const sheet = { sheet_name: text(c.sheetName), sheet_index: typeof c.sheetIndex === 'number' ? c.sheetIndex : undefined };

      let result: CommandResult;
      let failure: string;
      if (source.type === 'csv') {
        failure = format === 'csv' ? 'CSV export failed' : 'NDJSON export failed';
        const request = { ...fileInput, delimiter: text(c.delimiter) || ',', ...common };
        result = (format === 'csv'
          ? await this.deps.bridge.streamingCsvExport(request)
          : await this.deps.bridge.streamingNdjsonExport({ ...request, date_locale: text(c.dateLocale) || 'uk' })) as CommandResult;
      } else if (source.type === 'excel') {
        failure = format === 'csv' ? 'Excel export failed' : 'NDJSON export failed';
        const request = { ...fileInput, delimiter: ',', ...sheet, ...common };
        result = (format === 'csv'
          ? await this.deps.bridge.streamingExcelExport(request)
          : await this.deps.bridge.streamingNdjsonExport(request)) as CommandResult;
      } else if (source.type === 'database') {
        failure = format === 'csv' ? 'Database export failed' : 'NDJSON export failed';
        result = (await this.deps.bridge.streamingDatabaseExport({
          database_config: this.databaseConfig(source),
          ...this.databaseTarget(source),
          delimiter: ',',
          export_format: format,
          ...common,
        })) as CommandResult;
      } else {
        throw new Error(`Unsupported data source type: ${source.type}`);
      }
      this.rememberUsedKey(result);
      if (!result?.success) throw new Error(result?.error || failure);
      return {
        dataSourceId: source.id,
        dataSourceName: source.name,
        filePath: output,
        rowCount: result.total_rows_processed ?? 0,
        exportedColumns: buildHeaders(imported),
        pseudonymizedColumns: [...pseudonymised.map((c) => pseudoInfo(c.name)), ...anonymised.map((c) => anonInfo(c.name))],
        success: true,
        columns: imported.map(columnConfig),
      };
    } catch (e) {
      return {
        dataSourceId: source.id,
        dataSourceName: source.name,
        filePath: '',
        rowCount: 0,
        exportedColumns: [],
        pseudonymizedColumns: [],
        success: false,
        error: errorText(e) || 'Unknown error',
      };
    }
  }
}
