// The column configuration block every source editor embeds: the header
// with its summary and actions, one row of rules per column with the
// pattern picker, and the data preview. Reports the ImportConfiguration
// after every change of the list (and once when it opens).
import React from 'react';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/cn';
import type { AnonExtract, AnonOptions, ImportConfiguration, UiColumnConfig } from '@/lib/datasets/types';
import {
  COLUMN_TYPES,
  ExtractionKind,
  ExtractionResult,
  PATTERNS,
  applyExtraction,
  autoDetect,
  columnTypeLabel,
  displayValue,
  extractForKind,
  mergePreviewColumns,
  resetColumns,
  setAnonymize,
  shapeText,
  summarize,
  summaryText,
  toggleAllImported,
  validateColumn,
  wholeAtLeast,
  withOption,
} from '@/lib/column-config/column-config';

const PREVIEW_ROWS = 10;

const sampleOf = (rows: readonly Record<string, unknown>[] | undefined, name: string): string | null => {
  const v = rows?.[0]?.[name];
  return v === undefined || v === null ? null : String(v);
};

export interface ColumnConfigurationProps {
  extractionResult: ExtractionResult | null;
  onConfigurationChange: (config: ImportConfiguration) => void;
  initialConfiguration?: ImportConfiguration | null;
  className?: string;
}

export function ColumnConfiguration({
  extractionResult,
  onConfigurationChange,
  initialConfiguration,
  className,
}: ColumnConfigurationProps) {
  const [columns, setColumns] = React.useState<UiColumnConfig[]>(() => initialConfiguration?.columns ?? []);
  const report = React.useRef(onConfigurationChange);
  report.current = onConfigurationChange;

  // A new stored configuration (not the block's own report) starts over.
  const firstInitial = React.useRef(initialConfiguration);
  React.useEffect(() => {
    if (firstInitial.current === initialConfiguration) return;
    firstInitial.current = initialConfiguration;
    setColumns(initialConfiguration?.columns ?? []);
  }, [initialConfiguration]);

  React.useEffect(() => {
    if (!extractionResult || extractionResult.columns.length === 0) return;
    setColumns((list) => mergePreviewColumns(list, extractionResult.columns, initialConfiguration?.columns ?? []));
    // Only a new preview merges; a new stored configuration is handled above.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [extractionResult]);

  React.useEffect(() => {
    report.current(summarize(columns));
  }, [columns]);

  const rows = extractionResult?.previewData ?? [];
  const hasPreview = extractionResult !== null && extractionResult.columns.length > 0;
  if (!hasPreview && columns.length === 0) {
    return (
      <div className={cn('rounded-md border border-gray-200 p-6 text-center text-gray-500', className)}>
        No data to preview. Please select a file and validate it first.
      </div>
    );
  }

  const update = (index: number, next: UiColumnConfig) =>
    setColumns((list) => list.map((c, i) => (i === index ? next : c)));
  const config = summarize(columns);
  const allImported = columns.length > 0 && columns.every((c) => c.shouldImport);

  return (
    <div className={cn('space-y-4', className)}>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div>
          <h3 className="text-lg font-semibold">Column Configuration</h3>
          <p className="text-sm text-gray-600" data-testid="column-summary">{summaryText(config)}</p>
        </div>
        <div className="flex flex-wrap gap-2">
          <Button variant="outline" size="sm" onClick={() => setColumns(toggleAllImported)}>
            {allImported ? 'Deselect All' : 'Select All'}
          </Button>
          <Button variant="outline" size="sm" onClick={() => setColumns((list) => autoDetect(list, rows))}>
            Auto-detect Sensitive Data
          </Button>
          <Button
            variant="outline"
            size="sm"
            onClick={() => {
              if (hasPreview) setColumns(resetColumns(extractionResult!.columns));
            }}
          >
            Reset Column Types
          </Button>
        </div>
      </div>

      <div className="hidden overflow-x-auto md:block">
        <table className="min-w-full text-sm">
          <thead>
            <tr className="border-b text-left">
              <th className="p-2">Import</th>
              <th className="p-2">Column Name</th>
              <th className="p-2">Original Type</th>
              <th className="p-2">Target Type</th>
              <th className="p-2">Pseudonymize</th>
              <th className="p-2">Anonymise</th>
              <th className="p-2">Pattern</th>
              <th className="p-2">Sample Data</th>
            </tr>
          </thead>
          <tbody>
            {columns.map((c, i) => (
              <ColumnRow key={c.name} column={c} sample={sampleOf(rows, c.name)} onChange={(next) => update(i, next)} />
            ))}
          </tbody>
        </table>
      </div>

      <div className="space-y-3 md:hidden" data-testid="column-cards">
        {columns.map((c, i) => (
          <ColumnCard key={c.name} column={c} sample={sampleOf(rows, c.name)} onChange={(next) => update(i, next)} />
        ))}
      </div>

      {hasPreview ? <DataPreview columns={columns} result={extractionResult!} /> : null}
    </div>
  );
}

function ColumnRow({
  column: c,
  sample,
  onChange,
}: {
  column: UiColumnConfig;
  sample: string | null;
  onChange: (next: UiColumnConfig) => void;
}) {
  const protectedColumn = c.shouldPseudonymize || c.shouldAnonymize;
  const message = validateColumn(c);
  return (
    <tr className={cn('border-b align-top', !c.shouldImport && 'opacity-50')} data-column={c.name}>
      <td className="p-2">
        <input
          type="checkbox"
          aria-label={`Import ${c.name}`}
          checked={c.shouldImport}
          onChange={(e) => onChange({ ...c, shouldImport: e.target.checked })}
        />
      </td>
      <td className="p-2 font-medium">{c.name}</td>
      <td className="p-2 text-gray-600">{c.originalType}</td>
      <td className="p-2">
        <select
          aria-label={`Target type of ${c.name}`}
          value={c.targetType}
          disabled={!c.shouldImport}
          onChange={(e) => onChange({ ...c, targetType: e.target.value as UiColumnConfig['targetType'] })}
        >
          {COLUMN_TYPES.map((t) => (
            <option key={t} value={t}>{columnTypeLabel(t)}</option>
          ))}
        </select>
      </td>
      <td className="p-2">
        <input
          type="checkbox"
          aria-label={`Pseudonymize ${c.name}`}
          checked={c.shouldPseudonymize}
          disabled={!c.shouldImport || c.shouldAnonymize}
          title={c.shouldAnonymize ? 'Uncheck Anonymise first to enable Pseudonymize' : undefined}
          onChange={(e) => onChange({ ...c, shouldPseudonymize: e.target.checked })}
        />
      </td>
      <td className="p-2">
        <input
          type="checkbox"
          aria-label={`Anonymise ${c.name}`}
          checked={c.shouldAnonymize}
          disabled={!c.shouldImport}
          onChange={(e) => onChange(setAnonymize(c, e.target.checked))}
        />
      </td>
      <td className="p-2">
        {protectedColumn ? (
          <>
            <PatternPicker column={c} sample={sample} onChange={onChange} />
            {message ? <p className="mt-1 text-xs text-red-600" data-testid="column-validation">{message}</p> : null}
          </>
        ) : (
          '—'
        )}
      </td>
      <td className="p-2 text-gray-600">{sample ?? '—'}</td>
    </tr>
  );
}

// The narrow-window form of a column's row.
function ColumnCard({
  column: c,
  sample,
  onChange,
}: {
  column: UiColumnConfig;
  sample: string | null;
  onChange: (next: UiColumnConfig) => void;
}) {
  const message = validateColumn(c);
  return (
    <div className={cn('space-y-2 rounded-md border border-gray-200 p-3 text-sm', !c.shouldImport && 'opacity-50')}>
      <div className="flex items-center justify-between">
        <label className="flex items-center gap-2 font-medium">
          <input type="checkbox" checked={c.shouldImport} onChange={(e) => onChange({ ...c, shouldImport: e.target.checked })} />
          {c.name}
        </label>
        <span className="text-gray-600">{c.originalType}</span>
      </div>
      <select
        value={c.targetType}
        disabled={!c.shouldImport}
        onChange={(e) => onChange({ ...c, targetType: e.target.value as UiColumnConfig['targetType'] })}
      >
        {COLUMN_TYPES.map((t) => (
          <option key={t} value={t}>{columnTypeLabel(t)}</option>
        ))}
      </select>
      <div className="flex gap-4">
        <label className="flex items-center gap-1">
          <input
            type="checkbox"
            checked={c.shouldPseudonymize}
            disabled={!c.shouldImport || c.shouldAnonymize}
            title={c.shouldAnonymize ? 'Uncheck Anonymise first to enable Pseudonymize' : undefined}
            onChange={(e) => onChange({ ...c, shouldPseudonymize: e.target.checked })}
          />
          Pseudonymize
        </label>
        <label className="flex items-center gap-1">
          <input type="checkbox" checked={c.shouldAnonymize} disabled={!c.shouldImport} onChange={(e) => onChange(setAnonymize(c, e.target.checked))} />
          Anonymise
        </label>
      </div>
      {c.shouldPseudonymize || c.shouldAnonymize ? (
        <>
          <PatternPicker column={c} sample={sample} onChange={onChange} />
          {message ? <p className="text-xs text-red-600">{message}</p> : null}
        </>
      ) : null}
      <p className="text-gray-600">{`Sample: ${sample ?? '—'}`}</p>
    </div>
  );
}

function PatternPicker({
  column: c,
  sample,
  onChange,
}: {
  column: UiColumnConfig;
  sample: string | null;
  onChange: (next: UiColumnConfig) => void;
}) {
  const [advanced, setAdvanced] = React.useState(false);
  const options = c.anonOptions;
  const setOption = <K extends keyof AnonOptions>(key: K, value: AnonOptions[K] | undefined) =>
    onChange({ ...c, anonOptions: withOption(options, key, value) });
  const extract = options?.extract;
  const setExtract = (next: AnonExtract | undefined) => setOption('extract', next);
  const disabled = !c.shouldImport;
  const hint = PATTERNS.find((p) => p.value === c.anonPattern)?.hint;

  return (
    <div className="space-y-1">
      <select
        aria-label={`Pattern of ${c.name}`}
        value={c.anonPattern ?? ''}
        disabled={disabled}
        title={hint}
        className={cn(!c.anonPattern && 'border border-red-500')}
        onChange={(e) => onChange({ ...c, anonPattern: e.target.value as UiColumnConfig['anonPattern'] })}
      >
        <option value="" disabled>Choose pattern…</option>
        {PATTERNS.map((p) => (
          <option key={p.value} value={p.value} title={p.hint}>{p.label}</option>
        ))}
      </select>

      {c.anonPattern === 'date' ? (
        <select
          aria-label={`Date granularity of ${c.name}`}
          value={options?.dateGranularity ?? 'year'}
          disabled={disabled}
          onChange={(e) => setOption('dateGranularity', e.target.value as AnonOptions['dateGranularity'])}
        >
          <option value="year">Year (1972)</option>
          <option value="year-month">Year-month (1972-03)</option>
        </select>
      ) : null}
      {c.anonPattern === 'postcode' ? (
        <select
          aria-label={`Postcode level of ${c.name}`}
          value={options?.postcodeLevel ?? 'district'}
          disabled={disabled}
          onChange={(e) => setOption('postcodeLevel', e.target.value as AnonOptions['postcodeLevel'])}
        >
          <option value="area">Area (SW)</option>
          <option value="district">District (SW1A)</option>
          <option value="sector">Sector (SW1A 2)</option>
        </select>
      ) : null}
      {c.anonPattern === 'generic' ? (
        <label className="flex items-center gap-1">
          Keep first
          <input
            type="number"
            min={1}
            aria-label={`Keep first characters of ${c.name}`}
            className="w-16 border"
            value={options?.keep ?? 3}
            disabled={disabled}
            onChange={(e) => setOption('keep', wholeAtLeast(e.target.value, 1))}
          />
          chars
        </label>
      ) : null}

      <button type="button" className="text-xs text-blue-600" onClick={() => setAdvanced((a) => !a)}>
        {advanced ? '▾ Hide advanced' : '▸ Advanced…'}
      </button>
      {advanced ? (
        <div className="space-y-1 rounded border border-gray-200 p-2 text-xs">
          <select
            aria-label={`Extraction of ${c.name}`}
            value={extract?.mode ?? 'none'}
            disabled={disabled}
            onChange={(e) => setExtract(extractForKind(e.target.value as ExtractionKind))}
          >
            <option value="none">No extraction</option>
            <option value="range">Remove the first N characters</option>
            <option value="strip">Remove a prefix that looks like…</option>
          </select>
          {extract?.mode === 'range' ? (
            <label className="flex items-center gap-1">
              Remove first
              <input
                type="number"
                min={0}
                aria-label={`Characters to remove from ${c.name}`}
                className="w-16 border"
                value={extract.start}
                disabled={disabled}
                onChange={(e) => setExtract({ mode: 'range', start: wholeAtLeast(e.target.value, 0) })}
              />
              characters
            </label>
          ) : null}
          {extract?.mode === 'strip' ? (
            <StripEditor extract={extract} disabled={disabled} columnName={c.name} onChange={setExtract} />
          ) : null}
          {extract && sample !== null ? (
            <p data-testid="extraction-preview">
              {`Preview: ${sample} → ${applyExtraction(sample, extract) || '(empty)'}`}
            </p>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function StripEditor({
  extract,
  disabled,
  columnName,
  onChange,
}: {
  extract: Extract<AnonExtract, { mode: 'strip' }>;
  disabled: boolean;
  columnName: string;
  onChange: (next: AnonExtract) => void;
}) {
  const set = (pattern: string) => onChange({ ...extract, pattern });
  // The table and the narrow-window cards each hold a copy of these choices.
  const group = `match-${columnName}-${React.useId()}`;
  return (
    <div className="space-y-1">
      <div className="flex items-center gap-2">
        <span>Match by:</span>
        <label>
          <input
            type="radio"
            name={group}
            checked={extract.patternType === 'literal'}
            disabled={disabled}
            onChange={() => onChange({ ...extract, patternType: 'literal', pattern: 'NHS' })}
          />{' '}
          exact text
        </label>
        <label>
          <input
            type="radio"
            name={group}
            checked={extract.patternType === 'mask'}
            disabled={disabled}
            onChange={() => onChange({ ...extract, patternType: 'mask', pattern: 'AA0' })}
          />{' '}
          a shape
        </label>
      </div>
      {extract.patternType === 'literal' ? (
        <input
          type="text"
          aria-label={`Prefix of ${columnName}`}
          placeholder="e.g. NHS"
          className="border"
          value={extract.pattern}
          disabled={disabled}
          onChange={(e) => set(e.target.value)}
        />
      ) : (
        <>
          <div className="flex gap-1">
            {([['Letter', 'A'], ['Number', '0'], ['Any', 'X']] as const).map(([label, ch]) => (
              <button key={ch} type="button" className="rounded border px-1" disabled={disabled} onClick={() => set(extract.pattern + ch)}>
                {`+ ${label}`}
              </button>
            ))}
            <button type="button" className="rounded border px-1" disabled={disabled} onClick={() => set(extract.pattern.slice(0, -1))}>
              ⌫
            </button>
          </div>
          <p>{`Shape: ${shapeText(extract.pattern)}`}</p>
        </>
      )}
    </div>
  );
}

function DataPreview({ columns, result }: { columns: UiColumnConfig[]; result: ExtractionResult }) {
  const shown = columns.filter((c) => c.shouldImport);
  return (
    <div className="space-y-2">
      <h4 className="font-semibold">Data Preview</h4>
      <div className="overflow-x-auto">
        <table className="min-w-full text-sm" data-testid="data-preview">
          <thead>
            <tr className="border-b text-left">
              {shown.map((c) => (
                <th key={c.name} className="p-2">
                  <div>{c.name}</div>
                  <div className="text-xs font-normal text-gray-500">
                    {`${c.originalType} → ${c.targetType}${c.shouldPseudonymize ? ' [P]' : ''}`}
                  </div>
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {result.previewData.slice(0, PREVIEW_ROWS).map((row, r) => (
              <tr key={r} className="border-b">
                {shown.map((c) => {
                  if (c.shouldPseudonymize) return <td key={c.name} className="p-2">***</td>;
                  const raw = row[c.name];
                  const converted = displayValue(raw, c.targetType);
                  const differs = c.originalType !== c.targetType;
                  return (
                    <td key={c.name} className="p-2">
                      <div className={cn(differs && 'text-gray-400')}>{converted}</div>
                      {differs ? (
                        <div className="text-xs text-gray-500">
                          {`Original: ${raw === undefined || raw === null || raw === '' ? '—' : String(raw)}`}
                        </div>
                      ) : null}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p className="text-xs text-gray-500">
        {`Showing first ${PREVIEW_ROWS} rows of ${result.rowCount} total • [P] indicates pseudonymized columns`}
      </p>
    </div>
  );
}
