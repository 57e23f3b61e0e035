// The export dialog: a modal over the dataset list where the user picks the
// sources, the format and an optional password, starts the export run and
// follows it (the run's own updates and the application's "export-progress"
// events), sees its outcome and, after a run that made an archive while a
// bucket is configured, the upload panel. One run at a time; closing the
// modal drops the dialog's state while a started run goes on to its end,
// saving of the dataset's new key and client included.
import React, { useEffect, useMemo, useRef, useState } from 'react';
import { Lock } from 'lucide-react';
import { ModalDialog } from '@/components/datasets/ModalDialog';
import { ProgressBar } from '@/components/notices/ProgressBar';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/ui/spinner';
import { UploadPanel } from '@/components/uploads/UploadPanel';
import type { DataSet } from '@/lib/datasets/types';
import { isDesktopHost } from '@/lib/desktop-bridge';
import { useShellEvent } from '@/lib/events/use-shell-event';
import {
  CurrentSource,
  DialogProgress,
  ExportEvent,
  FORMAT_HELP,
  encryptionBadgeText,
  hasPseudonymisedColumn,
  percentage,
  progressFromEvent,
  progressFromRun,
  progressLines,
  startButtonText,
  startDialogRun,
} from '@/lib/export/export-dialog';
import { ExportFormat, ExportService } from '@/lib/export/export-service';
import { logger } from '@/lib/logger';
import { loadRuntimeConfig } from '@/lib/runtime-config';
import { shellInterface } from '@/lib/shell-globals';

export interface ExportDialogProps {
  dataSet: DataSet;
  onClose: () => void;
  // The page's store operation that saves the new key and client binding.
  updateDataSet: (id: string, patch: Partial<DataSet>) => Promise<boolean>;
  onExportComplete?: (success: boolean, message: string) => void;
  service?: Pick<ExportService, 'exportDataSet'>;
}

export function ExportDialog({ dataSet, onClose, ...panel }: ExportDialogProps) {
  return (
    <ModalDialog title={`Export Dataset: ${dataSet.name}`} closeLabel="Close export dialog" closeTitle="Close" onClose={onClose}>
      <ExportPanel dataSet={dataSet} {...panel} />
    </ModalDialog>
  );
}

const box = 'mb-4 rounded-lg border border-gray-200 p-4';

async function openFolder(folder: string): Promise<void> {
  if (!isDesktopHost()) {
    logger.warn('Opening a folder is only available in the desktop application');
    return;
  }
  try {
    const shell = shellInterface();
    if (!shell) throw new Error('the shell interface is missing');
    await shell.invoke('plugin:opener|open_path', { path: folder });
    logger.info('Opened folder: ' + folder);
  } catch (e) {
    logger.error('Failed to open folder:', e);
  }
}

function ExportPanel({ dataSet, updateDataSet, onExportComplete, service }: Omit<ExportDialogProps, 'onClose'>) {
  const sourceIds = dataSet.dataSources.map((s) => s.id).join('\u0000');
  const [selected, setSelected] = useState<Set<string>>(() => new Set(dataSet.dataSources.map((s) => s.id)));
  const [format, setFormat] = useState<ExportFormat>('ndjson');
  const [password, setPassword] = useState('');
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<DialogProgress | null>(null);
  const [resultText, setResultText] = useState('');
  const [errorText, setErrorText] = useState('');
  const [outputFolder, setOutputFolder] = useState('');
  const [archivePath, setArchivePath] = useState('');
  const [bucketName, setBucketName] = useState('');
  const remembered = useRef<CurrentSource | undefined>(undefined);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    setSelected(new Set(sourceIds ? sourceIds.split('\u0000') : []));
  }, [sourceIds]);

  useEffect(() => {
    loadRuntimeConfig()
      .then((c) => {
        if (mounted.current) setBucketName(c?.aws?.s3?.bucketName ?? '');
      })
      .catch((e) => logger.warn('Could not read the upload bucket name:', e));
  }, []);

  useShellEvent<ExportEvent>('export-progress', (e) => {
    const next = progressFromEvent(e ?? {}, remembered.current);
    if (next) setProgress(next);
  });

  const total = dataSet.dataSources.length;
  const count = dataSet.dataSources.filter((s) => selected.has(s.id)).length;
  const shown = useMemo(() => (progress ? progressLines(progress, total) : []), [progress, total]);

  const toggle = (id: string) =>
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const start = async () => {
    setExporting(true);
    setResultText('');
    setErrorText('');
    remembered.current = undefined;
    setProgress({ current: 0, total: 100, status: 'Starting export...' });
    const outcome = await startDialogRun(
      dataSet,
      selected,
      format,
      password,
      (update) => {
        const next = progressFromRun(update, remembered.current);
        remembered.current = next.remembered;
        if (next.progress && mounted.current) setProgress(next.progress);
      },
      { exportDataSet: (d, o, p) => (service ?? ExportService.getInstance()).exportDataSet(d, o, p), updateDataSet },
    );
    onExportComplete?.(outcome.report.success, outcome.report.message);
    if (!mounted.current) return;
    setResultText(outcome.resultText);
    setErrorText(outcome.errorText);
    if (outcome.success) {
      setOutputFolder(outcome.outputDirectory);
      setArchivePath(outcome.archivePath);
    }
    setExporting(false);
    setProgress(null);
  };

  return (
    <div>
      <h3 className="text-lg font-semibold text-gray-900">Streaming Export - {dataSet.name}</h3>
      <p className="mb-4 text-sm text-gray-600">Export dataset using memory-efficient streaming approach</p>

      <div className={box}>
        <h4 className="mb-2 font-medium text-gray-900">Export Configuration</h4>
        <dl className="grid grid-cols-2 gap-1 text-sm">
          <dt>Sources to export:</dt>
          <dd>{`${count} of ${total}`}</dd>
          <dt>Method:</dt>
          <dd>Streaming (Memory Efficient)</dd>
          <dt>Include headers:</dt>
          <dd>Yes</dd>
          <dt>Pseudonymization:</dt>
          <dd>Enabled</dd>
          <dt>Encryption:</dt>
          <dd data-testid="encryption-badge">
            {hasPseudonymisedColumn(dataSet) ? <Lock className="mr-1 inline h-3 w-3" aria-hidden="true" /> : null}
            {encryptionBadgeText(dataSet)}
          </dd>
        </dl>
      </div>

      <div className={box}>
        <div className="mb-2 flex items-center justify-between">
          <h4 className="font-medium text-gray-900">Data Sources:</h4>
          <div className="flex gap-2">
            <Button size="sm" variant="outline" disabled={exporting} onClick={() => setSelected(new Set(dataSet.dataSources.map((s) => s.id)))}>
              Select All
            </Button>
            <Button size="sm" variant="outline" disabled={exporting} onClick={() => setSelected(new Set())}>
              Select None
            </Button>
          </div>
        </div>
        <ul className="space-y-2">
          {dataSet.dataSources.map((s) => {
            const filePath = typeof s.configuration.filePath === 'string' ? s.configuration.filePath : '';
            const columns = s.configuration.importConfiguration?.columns?.length ?? 0;
            return (
              <li key={s.id} className="flex items-start gap-2 text-sm">
                <input
                  type="checkbox"
                  aria-label={s.name}
                  checked={selected.has(s.id)}
                  disabled={exporting}
                  onChange={() => toggle(s.id)}
                />
                <div>
                  <p className="font-medium">{s.name}</p>
                  <p className="text-gray-600">File: {filePath || 'No file selected - will use mock data'}</p>
                  <p className="text-gray-600">{`Columns: ${columns} configured`}</p>
                </div>
              </li>
            );
          })}
        </ul>
        <p className="mt-2 text-sm text-gray-600">{`${count} of ${total} data sources selected for export`}</p>
      </div>

      <fieldset className={box} disabled={exporting}>
        <legend className="font-medium text-gray-900">Export Format</legend>
        {(['ndjson', 'csv'] as const).map((f) => (
          <label key={f} className="mr-4 text-sm">
            <input type="radio" name="export-format" value={f} checked={format === f} onChange={() => setFormat(f)} />{' '}
            {f === 'ndjson' ? 'NDJSON' : 'CSV'}{' '}
            <span className="text-gray-500">{f === 'ndjson' ? '(Newline Delimited JSON)' : '(Comma Separated Values)'}</span>
          </label>
        ))}
        <p className="mt-2 text-sm text-gray-600">{FORMAT_HELP[format]}</p>
      </fieldset>

      <div className={box}>
        <label htmlFor="export-password" className="mb-1 block font-medium text-gray-900">
          Encryption Password (Optional)
        </label>
        <input
          id="export-password"
          type="password"
          className="w-full rounded-md border border-gray-300 px-3 py-2 text-sm"
          placeholder="Leave empty for AWS KMS key only"
          value={password}
          disabled={exporting}
          onChange={(e) => setPassword(e.target.value)}
        />
        <p className="mt-1 text-sm text-gray-600">
          If provided, your password will be combined with the AWS KMS key for dual-key encryption. If left empty, only the AWS KMS key will be used.
        </p>
      </div>

      <Button className="w-full" disabled={exporting || count === 0} onClick={() => void start()}>
        {exporting ? <Spinner size="sm" /> : null}
        {startButtonText(exporting, count)}
      </Button>
      {count === 0 ? <p className="mt-2 text-sm text-amber-700">Please select at least one data source to export</p> : null}

      {progress ? (
        <div className="mt-4" data-testid="export-progress">
          <ProgressBar percent={percentage(progress)} />
          {shown.map((line) => (
            <p key={line} className="text-sm text-gray-700">
              {line}
            </p>
          ))}
        </div>
      ) : null}

      {resultText ? (
        <div className="mt-4 rounded-lg border border-green-200 bg-green-50 p-4">
          <h4 className="font-medium text-green-900">Export Result</h4>
          <pre className="whitespace-pre-wrap text-sm text-green-900" data-testid="export-result">
            {resultText}
          </pre>
          {outputFolder ? (
            <p className="mt-2 text-sm">
              Output folder:{' '}
              <button type="button" className="text-blue-600 underline" title="Click to open folder in file manager" onClick={() => void openFolder(outputFolder)}>
                {outputFolder}
              </button>
            </p>
          ) : null}
        </div>
      ) : null}

      {resultText && archivePath && bucketName ? (
        <div className="mt-4">
          <UploadPanel archivePath={archivePath} datasetName={dataSet.name} bucketName={bucketName} />
        </div>
      ) : null}

      {errorText ? (
        <div className="mt-4 rounded-lg border border-red-200 bg-red-50 p-4">
          <h4 className="font-medium text-red-900">Export Error</h4>
          <pre className="whitespace-pre-wrap text-sm text-red-900" data-testid="export-error">
            {errorText}
          </pre>
        </div>
      ) : null}

      <div className="mt-4 rounded-lg bg-blue-50 p-4 text-sm text-blue-900">
        <h4 className="font-medium">Streaming Export Benefits:</h4>
        <ul className="list-disc pl-5">
          <li>Memory efficient - processes data in small chunks</li>
          <li>Better progress tracking</li>
          <li>No timeout issues on large files</li>
          <li>Supports files larger than available RAM</li>
        </ul>
      </div>
    </div>
  );
}
