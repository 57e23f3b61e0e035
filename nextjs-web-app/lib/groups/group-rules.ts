// The rules of source groups, apart from React: seeding the canonical
// schema from a member's columns, bulk adding picked files as members,
// re-linking a moved member file, the reconcile operations of the group
// page (each returns a changed copy of the group: only canonicalSchema and
// memberMappings change), the analysis with type overrides and the health
// badge. File reading comes in as a function so the rules run without the
// desktop host; the store saves the results.
import { canonicalColumnId, pickedFileSourceId } from '@/lib/datasets/ids';
import type { CanonicalColumn, ColumnType, DataSource, DataSourceGroup, DataSourceType, MemberMapping } from '@/lib/datasets/types';
import {
  GroupAlignmentReport,
  analyzeGroupAlignment,
  analyzeMemberAlignment,
  bindingsFromAlignment,
  normalizeColumnName,
} from '@/lib/detection/alignment';
import { detectSensitiveColumn } from '@/lib/detection/sensitivity';
import { logger } from '@/lib/logger';
import { errorText } from '@/lib/text';
import { MemberColumnsRead, NamedColumn } from './member-columns';

export type ReadColumns = (source: DataSource) => Promise<NamedColumn[]>;

export interface IdClock {
  now: () => Date;
  random?: () => number;
}

const CANONICAL_TYPES: Record<string, ColumnType> = {
  integer: 'integer',
  decimal: 'decimal',
  number: 'decimal',
  float: 'decimal',
  double: 'decimal',
  boolean: 'boolean',
  bool: 'boolean',
  date: 'date',
  datetime: 'datetime',
  timestamp: 'datetime',
  time: 'time',
};

export function canonicalTypeOf(word: string): ColumnType {
  const w = (word ?? '').toLowerCase();
  return Object.prototype.hasOwnProperty.call(CANONICAL_TYPES, w) ? CANONICAL_TYPES[w] : 'string';
}

function canonicalFrom(c: NamedColumn, clock: IdClock): CanonicalColumn {
  const found = detectSensitiveColumn(c.name, []);
  const anonymise = found.shouldFlag && found.anonPattern !== 'token';
  return {
    id: canonicalColumnId(clock.now().getTime(), clock.random),
    canonicalName: c.name,
    targetType: canonicalTypeOf(c.type),
    shouldImport: true,
    shouldPseudonymize: found.shouldFlag && !anonymise,
    shouldAnonymize: anonymise,
    ...(anonymise ? { anonPattern: found.anonPattern, anonOptions: found.anonOptions } : {}),
    aliases: [],
    required: false,
  };
}

export function seedCanonicalSchema(columns: NamedColumn[], clock: IdClock = { now: () => new Date() }): CanonicalColumn[] {
  return columns.map((c) => canonicalFrom(c, clock));
}

// The file's type from its extension: csv, or excel for xlsx and xls.
export function fileSourceType(path: string): DataSourceType | null {
  const last = path.split(/[\\/]/).pop() ?? '';
  const dot = last.lastIndexOf('.');
  const ext = dot >= 0 ? last.slice(dot + 1).toLowerCase() : '';
  if (ext === 'csv') return 'csv';
  if (ext === 'xlsx' || ext === 'xls') return 'excel';
  return null;
}

// The single type of a pick, or null when a file has none or types mix.
export function pickType(paths: string[]): DataSourceType | null {
  const types = new Set(paths.map(fileSourceType));
  if (types.has(null) || types.size !== 1) return null;
  return Array.from(types)[0];
}

function baseName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? '';
  const dot = last.lastIndexOf('.');
  const base = dot >= 0 ? last.slice(0, dot) : last;
  return base === '' ? last : base;
}

export interface BulkAddResult {
  sources: DataSource[];
  mappings: Record<string, MemberMapping>;
  seededSchema?: CanonicalColumn[];
  seedSourceId?: string;
  failures: Array<{ filePath: string; sourceName: string; error: string }>;
}

export async function bulkAddFilesToGroup(
  paths: string[],
  group: Pick<DataSourceGroup, 'sourceType' | 'canonicalSchema'>,
  existingNames: string[],
  readColumns: ReadColumns,
  clock: IdClock = { now: () => new Date() },
): Promise<BulkAddResult> {
  const inUse = new Set(existingNames.map((n) => n.toLowerCase()));
  let schema = group.canonicalSchema ?? [];
  const result: BulkAddResult = { sources: [], mappings: {}, failures: [] };
  for (let n = 0; n < paths.length; n++) {
    const filePath = paths[n];
    const base = baseName(filePath);
    let name = base;
    for (let k = 2; inUse.has(name.toLowerCase()); k++) name = `${base} (${k})`;
    inUse.add(name.toLowerCase());
    const now = clock.now();
    const configuration =
      group.sourceType === 'excel'
        ? { filePath, hasHeader: true, sheetIndex: 0, startRow: 1, startColumn: 'A' }
        : { filePath, delimiter: ',', hasHeader: true, encoding: 'utf-8', skipLines: 0, quoteChar: '"', escapeChar: '"', dateLocale: 'uk' };
    const source: DataSource = {
      id: pickedFileSourceId(now.getTime(), n, clock.random),
      name,
      type: group.sourceType,
      configuration,
      isActive: true,
      createdAt: now,
      updatedAt: now,
    };
    result.sources.push(source);
    try {
      const columns = await readColumns(source);
      if (schema.length === 0) {
        schema = seedCanonicalSchema(columns, clock);
        result.seededSchema = schema;
        result.seedSourceId = source.id;
      }
      const alignment = analyzeMemberAlignment(schema, { sourceId: source.id, sourceName: name, columns });
      result.mappings[source.id] = {
        sourceId: source.id,
        bindings: bindingsFromAlignment(alignment, true),
        unmappedPhysicalColumns: alignment.extras.map((e) => e.physicalName),
        lastAnalyzedAt: clock.now(),
      };
    } catch (e) {
      logger.error('Bulk add: failed to read columns for "' + name + '":', e);
      result.failures.push({ filePath, sourceName: name, error: errorText(e) });
      result.mappings[source.id] = { sourceId: source.id, bindings: {}, unmappedPhysicalColumns: [], lastAnalyzedAt: clock.now() };
    }
  }
  return result;
}

export async function relinkMember(
  source: DataSource,
  schema: CanonicalColumn[],
  overrides: Record<string, ColumnType> | undefined,
  readColumns: ReadColumns,
  now: () => Date = () => new Date(),
): Promise<MemberMapping> {
  try {
    const columns = await readColumns(source);
    const alignment = analyzeMemberAlignment(schema, { sourceId: source.id, sourceName: source.name, columns });
    const names = new Set(columns.map((c) => c.name));
    const kept = Object.fromEntries(Object.entries(overrides ?? {}).filter(([k]) => names.has(k)));
    return {
      sourceId: source.id,
      bindings: bindingsFromAlignment(alignment, true),
      unmappedPhysicalColumns: alignment.extras.map((e) => e.physicalName),
      ...(Object.keys(kept).length > 0 ? { columnTypeOverrides: kept } : {}),
      lastAnalyzedAt: now(),
    };
  } catch (e) {
    logger.error('Re-link: failed to read columns for "' + source.name + '":', e);
    return { sourceId: source.id, bindings: {}, unmappedPhysicalColumns: [], lastAnalyzedAt: now() };
  }
}

type GroupShape = Pick<DataSourceGroup, 'canonicalSchema' | 'memberMappings'>;

function withMapping<G extends GroupShape>(group: G, sourceId: string, change: (m: MemberMapping) => MemberMapping): G {
  const current = group.memberMappings?.[sourceId] ?? { sourceId, bindings: {}, unmappedPhysicalColumns: [] };
  return { ...group, memberMappings: { ...(group.memberMappings ?? {}), [sourceId]: change(current) } };
}

function withColumn<G extends GroupShape>(group: G, columnId: string, change: (c: CanonicalColumn) => CanonicalColumn): G {
  return { ...group, canonicalSchema: group.canonicalSchema.map((c) => (c.id === columnId ? change(c) : c)) };
}

const dropUnmapped = (m: MemberMapping, name: string) => m.unmappedPhysicalColumns.filter((n) => n !== name);

// Binds the canonical column to the physical one; the spelling becomes an
// alias so every member that uses it matches on the next analysis.
export function acceptSuggestion<G extends GroupShape>(group: G, sourceId: string, columnId: string, physicalName: string): G {
  const aliased = withColumn(group, columnId, (c) => {
    const p = normalizeColumnName(physicalName);
    const known = p === normalizeColumnName(c.canonicalName) || c.aliases.some((a) => normalizeColumnName(a) === p);
    return known ? c : { ...c, aliases: [...c.aliases, physicalName] };
  });
  return withMapping(aliased, sourceId, (m) => ({
    ...m,
    bindings: { ...m.bindings, [columnId]: { kind: 'mapped', physicalName } },
    unmappedPhysicalColumns: dropUnmapped(m, physicalName),
  }));
}

export const mapExtraTo = acceptSuggestion;

export function addExtraAsNew<G extends GroupShape>(group: G, sourceId: string, extra: NamedColumn, clock: IdClock = { now: () => new Date() }): G {
  const column = canonicalFrom(extra, clock);
  const grown = { ...group, canonicalSchema: [...group.canonicalSchema, column] };
  return withMapping(grown, sourceId, (m) => ({
    ...m,
    bindings: { ...m.bindings, [column.id]: { kind: 'mapped', physicalName: extra.name } },
    unmappedPhysicalColumns: dropUnmapped(m, extra.name),
  }));
}

export function excludeColumn<G extends GroupShape>(group: G, sourceId: string, physicalName: string): G {
  return withMapping(group, sourceId, (m) =>
    m.unmappedPhysicalColumns.includes(physicalName) ? m : { ...m, unmappedPhysicalColumns: [...m.unmappedPhysicalColumns, physicalName] },
  );
}

export function markOptional<G extends GroupShape>(group: G, columnId: string): G {
  return withColumn(group, columnId, (c) => ({ ...c, required: false }));
}

export function fillConstant<G extends GroupShape>(group: G, sourceId: string, columnId: string, value: string): G {
  return withMapping(group, sourceId, (m) => ({ ...m, bindings: { ...m.bindings, [columnId]: { kind: 'constant', value } } }));
}

export function setCanonicalType<G extends GroupShape>(group: G, columnId: string, type: ColumnType): G {
  return withColumn(group, columnId, (c) => ({ ...c, targetType: type }));
}

export function setTypeOverride<G extends GroupShape>(group: G, sourceId: string, physicalName: string, type: ColumnType): G {
  return withMapping(group, sourceId, (m) => ({ ...m, columnTypeOverrides: { ...(m.columnTypeOverrides ?? {}), [physicalName]: type } }));
}

export function clearTypeOverride<G extends GroupShape>(group: G, sourceId: string, physicalName: string): G {
  const m = group.memberMappings?.[sourceId];
  if (!m?.columnTypeOverrides || !(physicalName in m.columnTypeOverrides)) return group;
  return withMapping(group, sourceId, (x) => {
    const rest = { ...(x.columnTypeOverrides ?? {}) };
    delete rest[physicalName];
    return { ...x, columnTypeOverrides: rest };
  });
}

// The group page's analysis: member column types replaced by the member's
// overrides, then aligned with the schema. Bindings take no part.
export function analyseGroup(group: GroupShape, read: MemberColumnsRead[]): GroupAlignmentReport {
  const members = read.map((m) => {
    const overrides = group.memberMappings?.[m.sourceId]?.columnTypeOverrides ?? {};
    return { ...m, columns: m.columns.map((c) => (c.name in overrides ? { ...c, type: overrides[c.name] } : c)) };
  });
  return analyzeGroupAlignment(group.canonicalSchema, members);
}

export function healthBadge(total: number, aligned: number, blocking: number, analysed: boolean): { text: string; tooltip: string } {
  if (!analysed) return { text: 'Not analysed', tooltip: 'Open the group to analyse its members' };
  if (blocking > 0) return { text: `✗ ${blocking} blocking`, tooltip: 'Members with a missing required column' };
  if (total - aligned > 0) return { text: `⚠ ${total - aligned} differ`, tooltip: 'Members that differ from the canonical schema' };
  return { text: '✓ Aligned', tooltip: 'All members match the canonical schema' };
}

// The badge of a dataset-page card, from the stored summary alone.
export function cardHealthBadge(group: Pick<DataSourceGroup, 'healthSummary' | 'memberSourceIds'>) {
  const s = group.healthSummary;
  return healthBadge(s?.totalMembers ?? group.memberSourceIds.length, s?.alignedMembers ?? 0, s?.blockingMembers ?? 0, s !== undefined);
}
