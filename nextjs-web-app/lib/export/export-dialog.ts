// The export dialog's logic, apart from React: the run it starts with the
// chosen sources, format and password, the texts of its outcome, which of
// the dataset's key and client binding it saves, and how the run's own
// updates and the application's "export-progress" events become the
// progress shown. Pure except for startDialogRun, which awaits the run and
// the saving it is handed.
import type { DataSet } from '@/lib/datasets/types';
import { logger } from '@/lib/logger';
import { errorText } from '@/lib/text';
import type { DataSetExportResult, ExportFormat, ExportOptions, ExportProgressUpdate, ProgressCallback } from './export-service';

export interface CurrentSource {
  name: string;
  type: string;
  index: number;
}

export interface DialogProgress {
  current: number;
  total: number;
  status: string;
  currentDataSource?: CurrentSource;
}

export interface ExportEvent {
  current_row?: number;
  total_rows?: number;
  status?: string;
}

export function hasPseudonymisedColumn(d: DataSet): boolean {
  return d.dataSources.some((s) => s.configuration.importConfiguration?.columns?.some((c) => c.shouldPseudonymize));
}

export function encryptionBadgeText(d: DataSet): string {
  return hasPseudonymisedColumn(d) ? 'Auto-enabled (AWS KMS)' : 'Not Required (no pseudonymization)';
}

export const FORMAT_HELP: Record<ExportFormat, string> = {
  ndjson: 'NDJSON format with nested objects for pseudonymized columns. Best for data pipelines and MongoDB imports.',
  csv: 'CSV format with separate columns for pseudonymized data (_hash, _encrypted, _anonymized). Best for spreadsheet applications.',
};

export function startButtonText(exporting: boolean, selected: number): string {
  return exporting ? 'Exporting with Streaming...' : `Start Streaming Export (${selected} sources)`;
}

export function percentage(p: DialogProgress | null): number {
  if (!p || !p.total) return 0;
  return Math.min(100, Math.round((p.current / p.total) * 100));
}

export function progressLines(p: DialogProgress, sourceCount: number): string[] {
  const lines = [`${p.status} (${p.current}/${p.total})`];
  const s = p.currentDataSource;
  if (s) lines.push(`Exporting: ${s.name} (${s.type.toUpperCase()}) - Source ${s.index} of ${sourceCount}`);
  return lines;
}

// Progress from one update of the run's callback. `remembered` is the last
// current source the run named; the new one, if any, is returned with it.
export function progressFromRun(
  update: Partial<ExportProgressUpdate>,
  remembered: CurrentSource | undefined,
): { remembered: CurrentSource | undefined; progress: DialogProgress | null } {
  const source = update.currentDataSource ?? remembered;
  if (typeof update.current !== 'number' || typeof update.total !== 'number') return { remembered: source, progress: null };
  return {
    remembered: source,
    progress: { current: update.current, total: Math.max(1, update.total), status: update.status || 'Processing...', currentDataSource: source },
  };
}

// Progress from one "export-progress" event, or null when it is to be
// ignored: an ending status would otherwise show a full bar between the
// sources of a run.
export function progressFromEvent(e: ExportEvent, remembered: CurrentSource | undefined): DialogProgress | null {
  const status = e.status ?? '';
  if (/completed|finished|done/.test(status)) return null;
  return {
    current: e.current_row ?? 0,
    total: Math.max(1, e.total_rows ?? 0),
    status: status || 'Processing...',
    currentDataSource: remembered,
  };
}

export function successText(r: DataSetExportResult): string {
  const lines = [
    '✅ Export completed successfully!',
    '',
    `Dataset: ${r.dataSetName}`,
    `Total Sources: ${r.totalDataSources}`,
    `Successful Exports: ${r.successfulExports}`,
    `Failed Exports: ${r.failedExports}`,
    '',
    ...r.exportResults.map((x) => (x.success ? `✅ ${x.dataSourceName}: ${x.rowCount} rows exported` : `❌ ${x.dataSourceName}: ${x.error}`)),
  ];
  if (r.keyRotated && r.keyRotationMessage) lines.push('', '⚠️ Encryption key was reset for this dataset.', r.keyRotationMessage);
  return lines.join('\n');
}

export function failureText(r: DataSetExportResult): string {
  return [
    '❌ Export failed!',
    '',
    ...r.exportResults.map((x) => (x.success ? `✅ ${x.dataSourceName}: ${x.rowCount} rows` : `❌ ${x.dataSourceName}: ${x.error}`)),
  ].join('\n');
}

// The changed key and client of a successful run; null when nothing changed.
export function bindingPatch(d: DataSet, r: DataSetExportResult): Partial<DataSet> | null {
  const patch: Partial<DataSet> = {};
  if (r.encryptedDataKey && r.encryptedDataKey !== d.encryptedDataKey) patch.encryptedDataKey = r.encryptedDataKey;
  if (r.clientId && r.clientId !== d.clientId) patch.clientId = r.clientId;
  return Object.keys(patch).length > 0 ? patch : null;
}

export interface DialogRunOutcome {
  success: boolean;
  resultText: string;
  errorText: string;
  outputDirectory: string;
  archivePath: string;
  // What the page is told (it only logs it).
  report: { success: boolean; message: string };
}

export interface DialogRunDeps {
  exportDataSet(d: DataSet, options: ExportOptions, onProgress: ProgressCallback): Promise<DataSetExportResult>;
  updateDataSet(id: string, patch: Partial<DataSet>): Promise<boolean>;
}

export async function startDialogRun(
  dataset: DataSet,
  selected: ReadonlySet<string>,
  format: ExportFormat,
  password: string,
  onProgress: ProgressCallback,
  deps: DialogRunDeps,
): Promise<DialogRunOutcome> {
  const empty = { resultText: '', errorText: '', outputDirectory: '', archivePath: '' };
  const sources = dataset.dataSources.filter((s) => selected.has(s.id));
  if (sources.length === 0) {
    const message = 'No data sources selected for export';
    return { ...empty, success: false, errorText: message, report: { success: false, message } };
  }
  try {
    const copy: DataSet = { ...dataset, dataSources: sources };
    const result = await deps.exportDataSet(
      copy,
      {
        outputDirectory: '',
        includeHeaders: true,
        delimiter: ',',
        encoding: 'utf-8',
        exportFormat: format,
        ...(password ? { encryptionPassword: password } : {}),
        datasetId: dataset.id,
      },
      onProgress,
    );
    if (!result.success) {
      const message = failureText(result);
      return { ...empty, success: false, errorText: message, report: { success: false, message } };
    }
    const patch = bindingPatch(dataset, result);
    if (patch) {
      logger.info('Saving encryption key / client binding to dataset');
      await deps.updateDataSet(dataset.id, patch);
    }
    const message = successText(result);
    return {
      success: true,
      resultText: message,
      errorText: '',
      outputDirectory: result.outputDirectory,
      archivePath: result.archivePath,
      report: { success: true, message },
    };
  } catch (e) {
    const message = errorText(e) || 'Unknown error occurred';
    return { ...empty, success: false, errorText: `Export failed: ${message}`, report: { success: false, message } };
  }
}
