// The Excel source editor: workbook choice, its sheets, the row and column
// window, a preview through the native command and the column
// configuration. Failures and notices show in the banners.
import React from 'react';
import { ColumnConfiguration } from '@/components/column-config/ColumnConfiguration';
import { Notices, NoticeValue, useNotices } from '@/components/notices/Notices';
import { Button } from '@/components/ui/button';
import type { ExtractionResult } from '@/lib/column-config/column-config';
import type { ImportConfiguration } from '@/lib/datasets/types';
import { DesktopBridge, isDesktopHost } from '@/lib/desktop-bridge';
import { logger } from '@/lib/logger';
import { errorText } from '@/lib/text';
import {
  ExcelForm,
  columnLetters,
  excelExtraction,
  excelForm,
  excelPreviewArgs,
  excelSource,
  nameFromPath,
  numberField,
  sheetsFoundText,
} from '@/lib/source-editors/source-editors';
import { Check, EditorProps, Field, SAMPLE, Section, inputClass, useSaveTrigger } from './editor-parts';

export function useLoggedNotices() {
  const notices = useNotices();
  const { showError: rawError, showSuccess: rawSuccess } = notices;
  const showError = React.useCallback((n: NoticeValue) => {
    logger.error(n.message, n.details ?? '');
    rawError(n);
  }, [rawError]);
  const showSuccess = React.useCallback((m: string) => {
    logger.info(m);
    rawSuccess(m);
  }, [rawSuccess]);
  return { ...notices, showError, showSuccess };
}

export function ExcelEditor({ source, saveTrigger, onSave }: EditorProps) {
  const [form, setForm] = React.useState<ExcelForm>(() => excelForm(source));
  const [importConfig, setImportConfig] = React.useState<ImportConfiguration | null>(
    source.configuration.importConfiguration ?? null,
  );
  const [sheets, setSheets] = React.useState<string[] | null>(null);
  const [loadingSheets, setLoadingSheets] = React.useState(false);
  const [loading, setLoading] = React.useState(false);
  const [rows, setRows] = React.useState<Record<string, unknown>[]>([]);
  const [columns, setColumns] = React.useState<unknown[]>([]);
  const [showPreview, setShowPreview] = React.useState(false);
  const notices = useLoggedNotices();

  useSaveTrigger(saveTrigger, () => excelSource(source, form, importConfig), onSave);
  const set = (patch: Partial<ExcelForm>) => setForm((f) => ({ ...f, ...patch }));

  const extraction: ExtractionResult | null = React.useMemo(
    () => excelExtraction(columns, rows, source),
    [columns, rows, source],
  );

  const fetchSheets = async (path: string): Promise<string[]> => {
    if (!isDesktopHost()) return SAMPLE.sheets;
    return DesktopBridge.getExcelSheets(path);
  };

  const browse = async () => {
    let path: string | null;
    if (!isDesktopHost()) {
      path = SAMPLE.excelPath;
      notices.showSuccess('Browser mode: a sample workbook was filled in; choosing files needs the desktop application');
    } else {
      try {
        path = await DesktopBridge.openExcelFileDialog();
      } catch (e) {
        notices.showError({ message: 'Failed to open file picker', details: errorText(e) });
        return;
      }
    }
    if (!path) return;
    const chosen = path;
    setForm((f) => ({ ...f, filePath: chosen, name: f.name || nameFromPath(chosen) }));
    setSheets(null);
    setTimeout(() => {
      fetchSheets(chosen)
        .then((list) => {
          if (list.length === 0) return;
          setSheets(list);
          setForm((f) => ({ ...f, sheetName: list[0], sheetIndex: 0 }));
        })
        .catch((e) => logger.error('Failed to load sheets from Excel file', e));
    }, 100);
  };

  const loadSheets = async () => {
    if (form.filePath.trim() === '') {
      notices.showError({ message: 'Please select a file first' });
      return;
    }
    setLoadingSheets(true);
    try {
      const list = await fetchSheets(form.filePath);
      if (list.length === 0) {
        notices.showError({ message: 'No sheets found in the Excel file' });
        return;
      }
      setSheets(list);
      setForm((f) => (f.sheetName ? f : { ...f, sheetName: list[0], sheetIndex: 0 }));
      notices.showSuccess(sheetsFoundText(list));
    } catch (e) {
      notices.showError({ message: 'Failed to load sheets from Excel file', details: errorText(e) });
    } finally {
      setLoadingSheets(false);
    }
  };

  const chooseSheet = (name: string) => {
    const at = sheets?.indexOf(name) ?? -1;
    set({ sheetName: name, sheetIndex: at >= 0 ? at : 0 });
    setShowPreview(false);
    setRows([]);
    setColumns([]);
  };

  const previewData = async () => {
    if (form.filePath.trim() === '') {
      notices.showError({ message: 'Please select a file first' });
      return;
    }
    setLoading(true);
    try {
      if (!isDesktopHost()) {
        setRows(SAMPLE.rows);
        setColumns(Object.keys(SAMPLE.rows[0]));
        notices.showSuccess('Browser mode: sample rows are shown; reading workbooks needs the desktop application');
      } else {
        const result = await DesktopBridge.previewExcelData(form.filePath, excelPreviewArgs(form));
        setRows(Array.isArray(result.rows) ? (result.rows as Record<string, unknown>[]) : []);
        setColumns(Array.isArray(result.columns) ? result.columns : []);
      }
      setShowPreview(true);
    } catch (e) {
      notices.showError({ message: 'Failed to preview Excel data', details: errorText(e) });
      setRows([]);
      setColumns([]);
    } finally {
      setLoading(false);
    }
  };

  return (
    <div className="space-y-4">
      <Notices error={notices.error} success={notices.success} onDismissError={notices.dismissError} onDismissSuccess={notices.dismissSuccess} />
      <Section title="File Configuration">
        <Field id="excel-file-path" label="File Path *">
          <div className="flex gap-2">
            <input
              id="excel-file-path"
              className={inputClass}
              placeholder="/path/to/your/file.xlsx"
              value={form.filePath}
              onChange={(e) => {
                set({ filePath: e.target.value });
                setSheets(null);
              }}
            />
            <Button variant="outline" onClick={() => void browse()}>Browse</Button>
          </div>
        </Field>
        <Field id="excel-sheet" label="Sheet Name">
          <div className="flex gap-2">
            {sheets ? (
              <select id="excel-sheet" className={inputClass} value={form.sheetName} onChange={(e) => chooseSheet(e.target.value)}>
                <option value="">Select a sheet...</option>
                {sheets.map((s) => <option key={s} value={s}>{s}</option>)}
              </select>
            ) : (
              <input id="excel-sheet" className={inputClass} placeholder="Sheet1" value={form.sheetName} onChange={(e) => set({ sheetName: e.target.value })} />
            )}
            <Button variant="outline" disabled={loadingSheets} onClick={() => void loadSheets()}>
              {loadingSheets ? 'Loading...' : 'Load Sheets'}
            </Button>
          </div>
        </Field>
        <Check id="excel-has-header" label="First row contains headers" checked={form.hasHeader} onChange={(v) => set({ hasHeader: v })} />
      </Section>

      <Section title="Basic Information">
        <Field id="excel-name" label="Data Source Name *">
          <input id="excel-name" className={inputClass} placeholder="Enter a descriptive name" value={form.name} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <Check id="excel-active" label="Active" checked={form.isActive} onChange={(v) => set({ isActive: v })} />
      </Section>

      <Section title="Range Configuration">
        <div className="grid grid-cols-2 gap-3">
          <Field id="excel-start-row" label="Start Row">
            <input id="excel-start-row" type="number" min={1} className={inputClass} value={form.startRow} onChange={(e) => set({ startRow: numberField(e.target.value, 1, 1) })} />
          </Field>
          <Field id="excel-end-row" label="End Row (optional)">
            <input id="excel-end-row" type="number" min={1} className={inputClass} placeholder="Leave empty for all rows" value={form.endRow} onChange={(e) => set({ endRow: e.target.value })} />
          </Field>
          <Field id="excel-start-column" label="Start Column">
            <input id="excel-start-column" className={inputClass} placeholder="A" value={form.startColumn} onChange={(e) => set({ startColumn: columnLetters(e.target.value) })} />
          </Field>
          <Field id="excel-end-column" label="End Column (optional)">
            <input id="excel-end-column" className={inputClass} placeholder="Leave empty for all columns" value={form.endColumn} onChange={(e) => set({ endColumn: columnLetters(e.target.value) })} />
          </Field>
        </div>
        <p className="text-xs text-gray-500">
          Use Excel column notation (A, B, C, etc.) for columns. Leave end row/column empty to read until the end of data.
        </p>
      </Section>

      <Section title="Data Preview">
        <div className="flex gap-2">
          <Button onClick={() => void previewData()} disabled={loading || form.filePath.trim() === ''}>
            {loading ? 'Loading...' : 'Preview Data'}
          </Button>
          {showPreview ? <Button variant="outline" onClick={() => setShowPreview(false)}>Hide Preview</Button> : null}
        </div>
        {showPreview && rows.length === 0 ? <p className="text-sm text-gray-500">No data to preview</p> : null}
      </Section>

      <ColumnConfiguration
        extractionResult={showPreview ? extraction : null}
        initialConfiguration={source.configuration.importConfiguration ?? null}
        onConfigurationChange={setImportConfig}
      />
    </div>
  );
}
