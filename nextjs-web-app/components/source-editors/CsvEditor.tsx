// The CSV file source editor: file choice with delimiter detection, the
// reading options, a preview through the native command and the column
// configuration. Failures use the browser's alert; notices go to the log.
import React from 'react';
import { ColumnConfiguration } from '@/components/column-config/ColumnConfiguration';
import { Button } from '@/components/ui/button';
import type { ExtractionResult } from '@/lib/column-config/column-config';
import type { ImportConfiguration } from '@/lib/datasets/types';
import { DesktopBridge, isDesktopHost } from '@/lib/desktop-bridge';
import { logger } from '@/lib/logger';
import { errorText } from '@/lib/text';
import {
  CsvForm,
  DATE_FORMATS,
  DELIMITERS,
  ENCODINGS,
  applyCsvValidation,
  csvExtraction,
  csvForm,
  csvPreviewArgs,
  csvSource,
  nameFromPath,
  numberField,
} from '@/lib/source-editors/source-editors';
import { Check, EditorProps, Field, SAMPLE, Section, inputClass, useSaveTrigger } from './editor-parts';

export function CsvEditor({ source, saveTrigger, onSave }: EditorProps) {
  const [form, setForm] = React.useState<CsvForm>(() => csvForm(source));
  const [importConfig, setImportConfig] = React.useState<ImportConfiguration | null>(
    source.configuration.importConfiguration ?? null,
  );
  const [validation, setValidation] = React.useState<Record<string, unknown> | null>(null);
  const [preview, setPreview] = React.useState<ExtractionResult | null>(null);
  const [loading, setLoading] = React.useState(false);

  useSaveTrigger(saveTrigger, () => csvSource(source, form, importConfig), onSave);

  // These settings change what the file reads as, so earlier results go.
  const setReading = (patch: Partial<CsvForm>) => {
    setForm((f) => ({ ...f, ...patch }));
    setValidation(null);
    setPreview(null);
  };
  const set = (patch: Partial<CsvForm>) => setForm((f) => ({ ...f, ...patch }));

  const browse = async () => {
    if (!isDesktopHost()) {
      setForm((f) => ({ ...f, filePath: SAMPLE.csvPath, name: f.name || nameFromPath(SAMPLE.csvPath) }));
      logger.info('Browser mode: a sample file path was filled in; choosing files needs the desktop application');
      return;
    }
    let path: string | null;
    try {
      path = await DesktopBridge.openFileDialog();
    } catch (e) {
      alert(`Failed to open file picker: ${errorText(e)}`);
      return;
    }
    if (!path) {
      logger.info('No file was selected. Please try again.');
      return;
    }
    const chosen = path;
    setForm((f) => ({ ...f, filePath: chosen, name: f.name || nameFromPath(chosen) }));
    setValidation(null);
    setPreview(null);
    try {
      const result = await DesktopBridge.validateCsvFile(chosen);
      setValidation(result);
      setForm((f) => applyCsvValidation(f, result));
    } catch (e) {
      logger.warn('Auto-detection failed, using default delimiter:', e);
    }
  };

  const previewData = async () => {
    if (form.filePath.trim() === '') {
      alert('Please select a file first');
      return;
    }
    if (!isDesktopHost()) {
      alert('Data preview is only available in the desktop application');
      return;
    }
    setLoading(true);
    try {
      const result = await DesktopBridge.previewCsvData(form.filePath, csvPreviewArgs(form));
      setPreview(csvExtraction(result, source));
      logger.info('CSV preview loaded', { rows: result.total_rows });
    } catch (e) {
      alert(`Failed to preview CSV data: ${errorText(e)}`);
    } finally {
      setLoading(false);
    }
  };

  return (
    <div className="space-y-4" data-validated={validation ? 'yes' : 'no'}>
      <Section title="File Configuration">
        <Field id="csv-file-path" label="File Path *">
          <div className="flex gap-2">
            <input
              id="csv-file-path"
              className={inputClass}
              placeholder="/path/to/your/file.csv"
              value={form.filePath}
              onChange={(e) => setReading({ filePath: e.target.value })}
            />
            <Button variant="outline" onClick={() => void browse()}>Browse</Button>
          </div>
        </Field>
        <div className="grid grid-cols-2 gap-3">
          <Field id="csv-delimiter" label="Delimiter">
            <select id="csv-delimiter" className={inputClass} value={form.delimiter} onChange={(e) => setReading({ delimiter: e.target.value })}>
              {DELIMITERS.map(([label, value]) => <option key={label} value={value}>{label}</option>)}
            </select>
          </Field>
          <Field id="csv-encoding" label="Encoding">
            <select id="csv-encoding" className={inputClass} value={form.encoding} onChange={(e) => set({ encoding: e.target.value })}>
              {ENCODINGS.map(([label, value]) => <option key={value} value={value}>{label}</option>)}
            </select>
          </Field>
          <Field id="csv-date-format" label="Date Format">
            <select id="csv-date-format" className={inputClass} value={form.dateLocale} onChange={(e) => setReading({ dateLocale: e.target.value })}>
              {DATE_FORMATS.map(([label, value]) => <option key={value} value={value}>{label}</option>)}
            </select>
          </Field>
          <Field id="csv-quote" label="Quote Character">
            <input id="csv-quote" className={inputClass} maxLength={1} value={form.quoteChar} onChange={(e) => set({ quoteChar: e.target.value })} />
          </Field>
          <Field id="csv-skip" label="Skip Lines">
            <input id="csv-skip" type="number" min={0} className={inputClass} value={form.skipLines} onChange={(e) => set({ skipLines: numberField(e.target.value, 0, 0) })} />
          </Field>
        </div>
        <Check id="csv-has-header" label="First row contains headers" checked={form.hasHeader} onChange={(v) => set({ hasHeader: v })} />
      </Section>

      <Section title="Basic Information">
        <Field id="csv-name" label="Data Source Name *">
          <input id="csv-name" className={inputClass} placeholder="Enter a descriptive name" value={form.name} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <Check id="csv-active" label="Active" checked={form.isActive} onChange={(v) => set({ isActive: v })} />
      </Section>

      <Section title="Data Preview">
        {isDesktopHost() ? (
          <Button onClick={() => void previewData()} disabled={loading || form.filePath.trim() === ''}>
            {loading ? 'Loading...' : 'Preview Data'}
          </Button>
        ) : null}
      </Section>

      <ColumnConfiguration
        extractionResult={preview}
        initialConfiguration={source.configuration.importConfiguration ?? null}
        onConfigurationChange={setImportConfig}
      />
    </div>
  );
}
