// Column rules of a data source: how a preview's columns become the rule
// list, default target types, the protection patterns with their options
// and extraction, their validation texts, the preview's display values, and
// the native ColumnConfig the export requests carry. Pure functions only;
// the column configuration block renders over them.
import { detectSensitiveColumn } from '../detection/sensitivity';
import type {
  AnonExtract,
  AnonOptions,
  AnonPattern,
  ColumnType,
  DataSource,
  ImportConfiguration,
  UiColumnConfig,
} from '../datasets/types';

export interface ExtractedColumn {
  name: string;
  type: string;
  nullable: boolean;
  isPrimaryKey: boolean;
}

// What an editor hands to the column configuration block.
export interface ExtractionResult {
  columns: ExtractedColumn[];
  rowCount: number;
  previewData: Record<string, unknown>[];
  sourceInfo: DataSource;
  extractedAt: Date;
}

export const COLUMN_TYPES: ColumnType[] = [
  'string', 'integer', 'decimal', 'boolean', 'date', 'datetime', 'time', 'uuid', 'email', 'phone', 'url',
];

export const columnTypeLabel = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

export function defaultTargetType(typeWord: string): ColumnType {
  const t = (typeWord ?? '').toLowerCase();
  const exact: ColumnType[] = ['decimal', 'datetime', 'integer', 'boolean', 'string'];
  for (const e of exact) if (t === e) return e;
  const has = (...words: string[]) => words.some((w) => t.includes(w));
  if (has('int', 'number')) return 'integer';
  if (has('decimal', 'float', 'double', 'numeric')) return 'decimal';
  if (has('bool')) return 'boolean';
  if (has('date') && has('time')) return 'datetime';
  if (has('date')) return 'date';
  if (has('time')) return 'time';
  if (has('email')) return 'email';
  if (has('phone')) return 'phone';
  if (has('url', 'uri')) return 'url';
  if (has('uuid', 'guid')) return 'uuid';
  return 'string';
}

export function newColumn(name: string, type: string): UiColumnConfig {
  return {
    name,
    originalType: type,
    targetType: defaultTargetType(type),
    shouldImport: true,
    shouldPseudonymize: false,
    shouldAnonymize: false,
  };
}

// The list after a preview arrives; the same array when nothing differs, so
// the block can tell that no change (and no report) is due.
export function mergePreviewColumns(
  list: UiColumnConfig[],
  preview: readonly { name: string; type: string }[],
  initial: readonly UiColumnConfig[] = [],
): UiColumnConfig[] {
  const byName = new Map(list.map((c) => [c.name, c]));
  const sameShape =
    list.length === preview.length &&
    preview.every((p, i) => list[i].name === p.name) &&
    list.every((c) => {
      const p = preview.find((q) => q.name === c.name);
      return !p || p.type === c.originalType;
    });
  if (sameShape) return list;
  const fromInitial = new Map(initial.map((c) => [c.name, c]));
  return preview.map((p) => {
    const known = byName.get(p.name) ?? fromInitial.get(p.name);
    if (!known) return newColumn(p.name, p.type);
    return known.originalType === p.type ? known : { ...known, originalType: p.type };
  });
}

// The rebuilt list of "Reset Column Types".
export const resetColumns = (preview: readonly { name: string; type: string }[]) =>
  preview.map((p) => newColumn(p.name, p.type));

export function summarize(columns: UiColumnConfig[]): ImportConfiguration {
  return {
    columns,
    totalColumns: columns.length,
    importedColumns: columns.filter((c) => c.shouldImport).length,
    pseudonymizedColumns: columns.filter((c) => c.shouldPseudonymize).length,
    anonymizedColumns: columns.filter((c) => c.shouldAnonymize).length,
  };
}

export function summaryText(config: ImportConfiguration): string {
  let s = `${config.importedColumns}/${config.totalColumns} columns selected`;
  if (config.pseudonymizedColumns > 0) s += ` • ${config.pseudonymizedColumns} pseudonymized`;
  if (config.anonymizedColumns > 0) s += ` • ${config.anonymizedColumns} anonymised`;
  return s;
}

// "Select All" / "Deselect All": all off when every column is imported.
export function toggleAllImported(columns: UiColumnConfig[]): UiColumnConfig[] {
  const all = columns.length > 0 && columns.every((c) => c.shouldImport);
  return columns.map((c) => ({ ...c, shouldImport: !all }));
}

export function setAnonymize(column: UiColumnConfig, on: boolean): UiColumnConfig {
  return on ? { ...column, shouldAnonymize: true, shouldPseudonymize: false } : { ...column, shouldAnonymize: false };
}

const cellText = (v: unknown) => (v === undefined || v === null ? '' : String(v));

export function autoDetect(columns: UiColumnConfig[], rows: readonly Record<string, unknown>[]): UiColumnConfig[] {
  return columns.map((c) => {
    if (!c.shouldImport) return c;
    const found = detectSensitiveColumn(c.name, rows.map((r) => cellText(r[c.name])));
    if (!found.shouldFlag) return c;
    const anonymise = found.anonPattern !== undefined && found.anonPattern !== 'token';
    return {
      ...c,
      anonPattern: found.anonPattern,
      anonOptions: found.anonOptions,
      shouldAnonymize: anonymise,
      shouldPseudonymize: !anonymise,
    };
  });
}

export interface PatternChoice {
  value: AnonPattern;
  label: string;
  hint: string;
}

export const PATTERNS: PatternChoice[] = [
  { value: 'token', label: 'Token (irreversible ID)', hint: 'Direct identifier — NHS number, MRN, name' },
  { value: 'date', label: 'Date → year', hint: 'Date of birth → birth year' },
  { value: 'postcode', label: 'Postcode → area', hint: 'SW1A 2AA → SW1A' },
  { value: 'generic', label: 'Generic → keep first N', hint: 'Keep a prefix, mask the rest' },
];

// Whole-number fields of the picker: anything that is no number, or lies
// below the floor, becomes the floor.
export function wholeAtLeast(text: string, floor: number): number {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) || n < floor ? floor : n;
}

// Writes one key of anonOptions, keeping the others; undefined removes it.
export function withOption<K extends keyof AnonOptions>(
  options: AnonOptions | undefined,
  key: K,
  value: AnonOptions[K] | undefined,
): AnonOptions {
  const next: AnonOptions = { ...(options ?? {}) };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

export type ExtractionKind = 'none' | 'range' | 'strip';

export function extractForKind(kind: ExtractionKind): AnonExtract | undefined {
  if (kind === 'range') return { mode: 'range', start: 3 };
  if (kind === 'strip') return { mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'AA0' };
  return undefined;
}

export function shapeText(pattern: string): string {
  if (pattern === '') return '(empty)';
  const words = Array.from(pattern).map((ch) => (ch === 'A' ? 'Letter' : ch === '0' ? 'Number' : 'Any'));
  return words.join(' · ') + (isValidShape(pattern) ? '' : ' — invalid');
}

export const isValidShape = (pattern: string) => /^[A0X]*$/.test(pattern);

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The normalisation and extraction the native side applies before hashing.
export function applyExtraction(sample: string, extract: AnonExtract | undefined): string {
  const value = sample.trim().toUpperCase().replace(/\s+/g, '');
  if (!extract) return value;
  if (extract.mode === 'range') {
    if (extract.start >= value.length) return '';
    return extract.length !== undefined
      ? value.slice(extract.start, extract.start + extract.length)
      : value.slice(extract.start);
  }
  const body =
    extract.patternType === 'mask'
      ? Array.from(extract.pattern)
          .map((ch) => (ch === 'A' ? '[A-Z]' : ch === '0' ? '[0-9]' : '[A-Z0-9]'))
          .join('')
      : escapeRegExp(extract.pattern.toUpperCase());
  const anchored = new RegExp(extract.side === 'suffix' ? `${body}$` : `^${body}`);
  return value.replace(anchored, '');
}

const isWhole = (n: unknown, floor: number) => typeof n === 'number' && Number.isInteger(n) && n >= floor;

// The first problem of a column's protection settings, or null.
export function validateColumn(c: UiColumnConfig): string | null {
  const head = `Column "${c.name}": `;
  if (c.shouldPseudonymize && c.shouldAnonymize) return head + 'choose pseudonymise OR anonymise, not both.';
  if ((c.shouldPseudonymize || c.shouldAnonymize) && !c.anonPattern)
    return head + 'choose a pattern (it is required when pseudonymise/anonymise is on).';
  const ex = c.anonOptions?.extract;
  if (ex?.mode === 'range') {
    if (!isWhole(ex.start, 0)) return head + '"remove first N characters" must be a whole number 0 or more.';
    if (ex.length !== undefined && !isWhole(ex.length, 1))
      return head + 'extract length must be a whole number greater than 0.';
  } else if (ex?.mode === 'strip') {
    if (ex.pattern === '') return head + 'the prefix/suffix to remove must not be empty.';
    if (ex.patternType === 'mask' && !isValidShape(ex.pattern))
      return head + 'the shape may only use A (letter), 0 (number) or X (any).';
  }
  return null;
}

// A preview cell as the data preview shows it under the target type.
export function displayValue(raw: unknown, target: ColumnType): string {
  if (raw === undefined || raw === null || raw === '') return '—';
  const text = String(raw);
  switch (target) {
    case 'integer':
    case 'decimal': {
      const cleaned = text.replace(/[^0-9.-]/g, '');
      const n = target === 'integer' ? Number.parseInt(cleaned, 10) : Number.parseFloat(cleaned);
      return Number.isNaN(n) ? text : String(n);
    }
    case 'boolean': {
      const t = text.toLowerCase();
      if (['true', '1', 'yes', 'on'].includes(t)) return 'true';
      if (['false', '0', 'no', 'off'].includes(t)) return 'false';
      return text;
    }
    case 'datetime':
    case 'date': {
      const d = new Date(text);
      if (Number.isNaN(d.getTime())) return text;
      return target === 'date' ? d.toLocaleDateString() : d.toLocaleString();
    }
    default:
      return text;
  }
}

// The export requests' per-column rule (snake_case keys; options as stored).
export interface NativeColumnConfig {
  name: string;
  should_import: boolean;
  should_pseudonymize: boolean;
  should_anonymize: boolean;
  anon_pattern?: AnonPattern;
  anon_options?: AnonOptions;
  column_type: ColumnType;
  nullable: true;
  output_name?: string;
}

export function toNativeColumnConfig(c: UiColumnConfig): NativeColumnConfig {
  const out: NativeColumnConfig = {
    name: c.name,
    should_import: c.shouldImport,
    should_pseudonymize: c.shouldPseudonymize,
    should_anonymize: c.shouldAnonymize,
    column_type: c.targetType,
    nullable: true,
  };
  if (c.anonPattern) out.anon_pattern = c.anonPattern;
  if (c.anonOptions !== undefined) out.anon_options = c.anonOptions;
  return out;
}
