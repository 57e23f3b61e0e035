// Source-group rules: bulk adding picked files, seeding, re-linking, the
// reconcile operations as the next analysis sees them, and the badge.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanonicalColumn, DataSource, DataSourceGroup } from '@/lib/datasets/types';
import {
  acceptSuggestion,
  analyseGroup,
  bulkAddFilesToGroup,
  canonicalTypeOf,
  clearTypeOverride,
  healthBadge,
  markOptional,
  pickType,
  relinkMember,
  seedCanonicalSchema,
  setTypeOverride,
} from '@/lib/groups/group-rules';
import type { NamedColumn } from '@/lib/groups/member-columns';

const at = new Date('2025-06-15T08:00:00Z');
const clock = { now: () => at, random: () => 0.5 };
const cols = (...names: string[]): NamedColumn[] => names.map((n) => ({ name: n, type: n === 'age' ? 'integer' : 'string' }));
const src = (id: string): DataSource => ({ id, name: id, type: 'csv', configuration: {}, isActive: true, createdAt: at, updatedAt: at });
const canon = (id: string, name: string, extra: Partial<CanonicalColumn> = {}): CanonicalColumn => ({
  id, canonicalName: name, targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, aliases: [], required: false, ...extra,
});
const group = (schema: CanonicalColumn[]): Pick<DataSourceGroup, 'canonicalSchema' | 'memberMappings'> => ({ canonicalSchema: schema, memberMappings: {} });
const read = (id: string, columns: NamedColumn[]) => ({ sourceId: id, sourceName: id, columns });

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});

describe('bulk add', () => {
  it('names the files apart from the dataset\'s sources and each other, ignoring case', async () => {
    const r = await bulkAddFilesToGroup(['/d/jan.csv', 'C:\\d\\JAN.csv', '/d/feb.csv'], { sourceType: 'csv', canonicalSchema: [] }, ['Jan'], async () => cols('id'), clock);
    expect(r.sources.map((s) => s.name)).toEqual(['jan (2)', 'JAN (3)', 'feb']);
    expect(r.sources[0]).toMatchObject({ id: 'ds_1749974400000_0_i', configuration: { filePath: '/d/jan.csv', delimiter: ',', dateLocale: 'uk', hasHeader: true } });
  });

  it('keeps unreadable files as members with empty mappings and seeds from the first readable file', async () => {
    const readColumns = async (s: DataSource) => {
      if (s.configuration.filePath === '/d/bad.csv') throw new Error('Failed to open file: gone');
      return s.configuration.filePath === '/d/a.csv' ? cols('nhs_number', 'age') : cols('nhs_number', 'age', 'ward');
    };
    const r = await bulkAddFilesToGroup(['/d/bad.csv', '/d/a.csv', '/d/b.csv'], { sourceType: 'csv', canonicalSchema: [] }, [], readColumns, clock);
    expect(r.sources).toHaveLength(3);
    expect(r.seedSourceId).toBe(r.sources[1].id);
    expect(r.seededSchema!.map((c) => [c.canonicalName, c.targetType, c.shouldPseudonymize])).toEqual([['nhs_number', 'string', true], ['age', 'integer', false]]);
    expect(r.failures).toEqual([{ filePath: '/d/bad.csv', sourceName: 'bad', error: 'Failed to open file: gone' }]);
    expect(r.mappings[r.sources[0].id]).toMatchObject({ bindings: {}, unmappedPhysicalColumns: [] });
    expect(r.mappings[r.sources[2].id].unmappedPhysicalColumns).toEqual(['ward']);
  });
});

describe('types and picks', () => {
  it.each([
    ['Number', 'decimal'], ['bool', 'boolean'], ['timestamp', 'datetime'], ['time', 'time'], ['potential_datetime', 'string'], ['varchar', 'string'],
  ])('%s reads as %s', (word, type) => expect(canonicalTypeOf(word)).toBe(type));

  it.each([
    [['a.CSV', 'b.csv'], 'csv'], [['a.xlsx', 'b.XLS'], 'excel'], [['a.csv', 'b.xlsx'], null], [['a.csv', 'notes'], null],
  ])('a pick of %j is %s', (paths, type) => expect(pickType(paths as string[])).toBe(type));
});

describe('reconcile operations as the next analysis sees them', () => {
  it('turns an accepted spelling into an alias match in every other member', () => {
    const g = group([canon('c1', 'ward')]);
    const accepted = acceptSuggestion(g, 'm1', 'c1', 'ward_name');
    expect(accepted.canonicalSchema[0].aliases).toEqual(['ward_name']);
    expect(accepted.memberMappings.m1.bindings).toEqual({ c1: { kind: 'mapped', physicalName: 'ward_name' } });
    const report = analyseGroup(accepted, [read('m1', cols('ward_name')), read('m2', cols('Ward Name'))]);
    expect(report.members[1].aliasMatches.map((m) => m.physicalName)).toEqual(['Ward Name']);
    // A spelling that normalises to a known one adds no alias.
    expect(acceptSuggestion(accepted, 'm2', 'c1', 'WARD-NAME').canonicalSchema[0].aliases).toEqual(['ward_name']);
    expect(acceptSuggestion(g, 'm2', 'c1', 'War_d').canonicalSchema[0].aliases).toEqual([]);
  });

  it('lets a type override remove a mismatch until it is cleared', () => {
    const g = group([canon('c1', 'age', { targetType: 'integer' })]);
    const members = [read('m1', [{ name: 'age', type: 'string' }])];
    expect(analyseGroup(g, members).members[0].typeMismatches).toHaveLength(1);
    const overridden = setTypeOverride(g, 'm1', 'age', 'integer');
    expect(analyseGroup(overridden, members).members[0].typeMismatches).toHaveLength(0);
    expect(analyseGroup(clearTypeOverride(overridden, 'm1', 'age'), members).members[0].typeMismatches).toHaveLength(1);
    expect(clearTypeOverride(g, 'm1', 'age')).toBe(g);
  });

  it('ends a blocking state when the missing required column is marked optional', () => {
    const g = group([canon('c1', 'id', { required: true }), canon('c2', 'ward')]);
    const members = [read('m1', cols('ward'))];
    expect(analyseGroup(g, members).rollup.blockingMemberCount).toBe(1);
    expect(analyseGroup(markOptional(g, 'c1'), members).rollup.blockingMemberCount).toBe(0);
  });

  it('re-links to a file with an extra column and keeps only the overrides of columns still there', async () => {
    const m = await relinkMember(src('m1'), [canon('c1', 'id')], { id: 'integer', gone: 'date' }, async () => cols('id', 'extra'), () => at);
    expect(m).toEqual({
      sourceId: 'm1', bindings: { c1: { kind: 'mapped', physicalName: 'id' } }, unmappedPhysicalColumns: ['extra'],
      columnTypeOverrides: { id: 'integer' }, lastAnalyzedAt: at,
    });
  });

  it('seeds a schema that protects sensitive names by the kind of pattern', () => {
    const s = seedCanonicalSchema(cols('email', 'postcode', 'ward'), clock);
    expect(s.map((c) => [c.canonicalName, c.shouldPseudonymize, c.shouldAnonymize, c.anonPattern])).toEqual([
      ['email', true, false, undefined], ['postcode', false, true, 'postcode'], ['ward', false, false, undefined],
    ]);
  });
});

describe('health badge', () => {
  it.each([
    [3, 3, 0, false, 'Not analysed'], [3, 1, 1, true, '✗ 1 blocking'], [3, 1, 0, true, '⚠ 2 differ'], [3, 3, 0, true, '✓ Aligned'],
  ])('total %i aligned %i blocking %i analysed %s: %s', (t, a, b, analysed, text) => {
    expect(healthBadge(t, a, b, analysed).text).toBe(text);
  });
});
