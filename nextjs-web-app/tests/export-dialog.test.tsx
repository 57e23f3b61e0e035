// @vitest-environment jsdom
// The export dialog: its outcome texts, the binding it saves and the
// progress it shows, as logic and rendered in a DOM over a stand-in run
// (the run itself is tested in export-service.test.ts).
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ExportDialog } from '@/components/export/ExportDialog';
import type { DataSet, DataSource } from '@/lib/datasets/types';
import { bindingPatch, failureText, percentage, progressFromEvent, progressFromRun, startDialogRun, successText } from '@/lib/export/export-dialog';
import { DataSetExportResult, KEY_ROTATION_MESSAGE, ProgressCallback, SourceExportResult } from '@/lib/export/export-service';
import { resetRuntimeConfigCache } from '@/lib/runtime-config';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const at = new Date('2025-06-15T08:00:00Z');
const source = (id: string, name: string, pseudo = false): DataSource => ({
  id, name, type: 'csv', isActive: true, createdAt: at, updatedAt: at,
  configuration: {
    filePath: `/data/${id}.csv`,
    importConfiguration: {
      columns: [{ name: 'email', originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: pseudo, shouldAnonymize: false }],
      totalColumns: 1, importedColumns: 1, pseudonymizedColumns: pseudo ? 1 : 0, anonymizedColumns: 0,
    },
  },
});
const dataset = (extra: Partial<DataSet> = {}): DataSet => ({
  id: 'dataset_1', name: 'Ward Stats', description: '', periodStart: at, periodEnd: at, financialYear: 2025, spansMultipleYears: false,
  dataSources: [source('s1', 'Admissions', true), source('s2', 'Beds')], createdAt: at, updatedAt: at, ...extra,
});
const ok = (name: string, rows: number): SourceExportResult => ({
  dataSourceId: name, dataSourceName: name, filePath: `/out/${name}.csv`, rowCount: rows, exportedColumns: [], pseudonymizedColumns: [], success: true,
});
const bad = (name: string, error: string): SourceExportResult => ({ ...ok(name, 0), filePath: '', success: false, error });
function runResult(results: SourceExportResult[], extra: Partial<DataSetExportResult> = {}): DataSetExportResult {
  const successful = results.filter((r) => r.success).length;
  return {
    dataSetId: 'dataset_1', dataSetName: 'Ward Stats', totalDataSources: results.length, successfulExports: successful,
    failedExports: results.length - successful, exportResults: results, outputDirectory: '/out', exportedAt: at,
    success: successful === results.length && successful > 0, encryptedDataKey: 'K', clientId: 'acme',
    archivePath: '/out/Ward_Stats.tgz', keyRotated: false, ...extra,
  };
}

describe('outcome texts and saving', () => {
  it('writes the success text with the rotation warning after the per-source lines', () => {
    const r = runResult([ok('Admissions', 12), ok('Beds', 3)], { keyRotated: true, keyRotationMessage: KEY_ROTATION_MESSAGE });
    expect(successText(r)).toBe(
      '✅ Export completed successfully!\n\nDataset: Ward Stats\nTotal Sources: 2\nSuccessful Exports: 2\nFailed Exports: 0\n\n' +
        '✅ Admissions: 12 rows exported\n✅ Beds: 3 rows exported\n\n⚠️ Encryption key was reset for this dataset.\n' + KEY_ROTATION_MESSAGE,
    );
    expect(failureText(runResult([bad('Admissions', 'disk full'), ok('Beds', 3)]))).toBe('❌ Export failed!\n\n❌ Admissions: disk full\n✅ Beds: 3 rows');
  });

  it.each([
    ['first export under a client', {}, { encryptedDataKey: 'K', clientId: 'acme' }],
    ['nothing new', { encryptedDataKey: 'K', clientId: 'acme' }, null],
    ['a rotated key only', { encryptedDataKey: 'OLD', clientId: 'acme' }, { encryptedDataKey: 'K' }],
  ])('saves %s', (_n, stored, patch) => {
    expect(bindingPatch(dataset(stored), runResult([ok('A', 1)]))).toEqual(patch);
  });

  it('runs with the selected sources only, saves after a success and never after a failure or a stop', async () => {
    const d = dataset();
    const saved: unknown[] = [];
    const given: Array<[string[], unknown]> = [];
    const deps = (answer: () => Promise<DataSetExportResult>) => ({
      exportDataSet: (x: DataSet, o: unknown) => (given.push([x.dataSources.map((s) => s.id), o]), answer()),
      updateDataSet: async (id: string, patch: unknown) => (saved.push([id, patch]), true),
    });
    const good = await startDialogRun(d, new Set(['s2']), 'csv', 'pw', () => {}, deps(async () => runResult([ok('Beds', 3)])));
    expect(given[0]).toEqual([['s2'], {
      outputDirectory: '', includeHeaders: true, delimiter: ',', encoding: 'utf-8', exportFormat: 'csv', encryptionPassword: 'pw', datasetId: 'dataset_1',
    }]);
    expect(good).toMatchObject({ success: true, archivePath: '/out/Ward_Stats.tgz', outputDirectory: '/out' });
    expect(saved).toEqual([['dataset_1', { encryptedDataKey: 'K', clientId: 'acme' }]]);

    const partial = await startDialogRun(d, new Set(['s1', 's2']), 'ndjson', '', () => {}, deps(async () => runResult([bad('Admissions', 'x'), ok('Beds', 1)])));
    expect(partial).toMatchObject({ success: false, resultText: '', archivePath: '' });
    expect('encryptionPassword' in (given[1][1] as object)).toBe(false);
    const stopped = await startDialogRun(d, new Set(['s1']), 'ndjson', '', () => {}, deps(async () => { throw new Error('Dataset export failed: Export cancelled: No output folder selected'); }));
    expect(stopped).toMatchObject({ errorText: 'Export failed: Dataset export failed: Export cancelled: No output folder selected', report: { success: false, message: 'Dataset export failed: Export cancelled: No output folder selected' } });
    const none = await startDialogRun(d, new Set(), 'ndjson', '', () => {}, deps(async () => runResult([])));
    expect(none.errorText).toBe('No data sources selected for export');
    expect(saved).toHaveLength(1);
    expect(given).toHaveLength(3);
  });

  it('turns run updates and events into progress, ignoring the events that end an export', () => {
    const named = progressFromRun({ current: 0, total: 1, status: 'Exporting A...', currentDataSource: { name: 'A', type: 'csv', index: 1 } }, undefined);
    expect(named.progress).toEqual({ current: 0, total: 1, status: 'Exporting A...', currentDataSource: { name: 'A', type: 'csv', index: 1 } });
    const later = progressFromRun({ current: 5, total: 0, status: '' }, named.remembered);
    expect(later.progress).toEqual({ current: 5, total: 1, status: 'Processing...', currentDataSource: { name: 'A', type: 'csv', index: 1 } });
    expect(progressFromEvent({ current_row: 40, total_rows: 80, status: 'Processing row 40 of 80' }, named.remembered)).toMatchObject({ current: 40, total: 80 });
    for (const status of ['Export completed', 'NDJSON export completed', 'finished', 'done']) expect(progressFromEvent({ current_row: 80, total_rows: 80, status }, undefined)).toBeNull();
    expect([percentage(null), percentage({ current: 1, total: 3, status: '' }), percentage({ current: 9, total: 3, status: '' })]).toEqual([0, 33, 100]);
  });
});

describe('the dialog on screen', () => {
  let root: Root;
  let container: HTMLDivElement;
  const text = () => container.textContent ?? '';
  const button = (label: string) => {
    const found = Array.from(container.querySelectorAll('button')).find((b) => b.textContent?.includes(label) || b.title === label);
    if (!found) throw new Error(`no button ${label}; page text: ${text()}`);
    return found;
  };
  async function until(what: string, test: () => boolean) {
    const end = Date.now() + 3000;
    while (!test()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${text()}`);
      await act(() => new Promise((r) => setTimeout(r, 10)));
    }
  }
  function show(d: DataSet, exportDataSet: (d: DataSet, o: unknown, p: ProgressCallback) => Promise<DataSetExportResult>) {
    const saved: unknown[] = [];
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    act(() =>
      root.render(
        <ExportDialog dataSet={d} onClose={() => {}} updateDataSet={async (_id, p) => (saved.push(p), true)} service={{ exportDataSet }} />,
      ),
    );
    return saved;
  }

  beforeEach(() => {
    for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
    resetRuntimeConfigCache();
    vi.stubGlobal('fetch', async () => ({ ok: true, status: 200, statusText: 'OK', json: async () => ({ aws: { s3: { bucketName: 'uploads' } } }) }));
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('disables the start without sources, shows the run\'s progress and then a failed run without upload', async () => {
    let finish: (r: DataSetExportResult) => void = () => {};
    show(dataset(), (_d, _o, progress) => {
      progress({ current: 0, total: 1, status: 'Exporting Beds...', currentDataSource: { name: 'Beds', type: 'csv', index: 2 } });
      return new Promise((r) => (finish = r));
    });
    expect(text()).toContain('Auto-enabled (AWS KMS)');
    act(() => button('Select None').click());
    expect(button('Start Streaming Export (0 sources)').disabled).toBe(true);
    expect(text()).toContain('Please select at least one data source to export');
    expect(text()).toContain('0 of 2 data sources selected for export');
    act(() => button('Select All').click());
    act(() => button('Start Streaming Export (2 sources)').click());
    await until('the progress', () => text().includes('Exporting Beds... (0/1)'));
    expect(text()).toContain('Exporting: Beds (CSV) - Source 2 of 2');
    expect(button('Exporting with Streaming...').disabled).toBe(true);
    await act(async () => finish(runResult([bad('Admissions', 'disk full'), ok('Beds', 3)])));
    await until('the error box', () => text().includes('Export Error'));
    expect(container.querySelector('[data-testid="export-error"]')!.textContent).toBe('❌ Export failed!\n\n❌ Admissions: disk full\n✅ Beds: 3 rows');
    expect(text()).not.toContain('Upload to Cloud Storage');
    expect(container.querySelector('[data-testid="export-progress"]')).toBeNull();
  });

  it('saves the new key and client after a rotated run and offers the upload of its archive', async () => {
    const saved = show(dataset({ encryptedDataKey: 'OLD' }), async () =>
      runResult([ok('Admissions', 12), ok('Beds', 3)], { encryptedDataKey: 'NEW', keyRotated: true, keyRotationMessage: KEY_ROTATION_MESSAGE }),
    );
    act(() => button('Start Streaming Export (2 sources)').click());
    await until('the result', () => text().includes('Export Result'));
    expect(container.querySelector('[data-testid="export-result"]')!.textContent).toContain('⚠️ Encryption key was reset for this dataset.');
    expect(saved).toEqual([{ encryptedDataKey: 'NEW', clientId: 'acme' }]);
    expect(button('Click to open folder in file manager').textContent).toBe('/out');
    await until('the upload panel', () => text().includes('Upload to Cloud Storage'));
  });
});
