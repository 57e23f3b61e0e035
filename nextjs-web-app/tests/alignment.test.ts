// Column alignment of group members against a canonical schema: matching,
// suggestions and their greedy assignment, type conflicts, the verdicts,
// the bindings and the rollup over several members.
import { describe, expect, it } from 'vitest';
import {
  CanonicalInput,
  analyzeGroupAlignment,
  analyzeMemberAlignment,
  bindingsFromAlignment,
  diceScore,
  levenshtein,
  normalizeColumnName,
} from '@/lib/detection/alignment';
import type { ColumnType } from '@/lib/datasets/types';

const col = (id: string, canonicalName: string, extra: Partial<CanonicalInput> = {}): CanonicalInput => ({
  id,
  canonicalName,
  targetType: 'string',
  aliases: [],
  required: false,
  ...extra,
});
const member = (sourceId: string, columns: Array<[string, string?]>) => ({
  sourceId,
  sourceName: `Source ${sourceId}`,
  columns: columns.map(([name, type]) => ({ name, type: type ?? 'string' })),
});

describe('name measures', () => {
  it.each([
    ['Patient_ID', 'patientid'],
    ['patient id', 'patientid'],
    ['PatientId', 'patientid'],
    ['Naïve-Col 2', 'navecol2'],
  ])('normalises %s', (name, expected) => expect(normalizeColumnName(name)).toBe(expected));

  it.each([
    ['postcode', 'postcode1', 14 / 15],
    ['postcode', 'pcode', 6 / 11],
    ['aaaa', 'aa', 2 / 4], // common bigrams count as the smaller multiplicity
    ['a', 'a', 1],
    ['a', 'ab', 0],
    ['ab', 'cd', 0],
  ])('dice %s / %s', (a, b, expected) => expect(diceScore(a, b)).toBeCloseTo(expected, 10));

  it.each([
    ['kitten', 'sitting', 3],
    ['', 'abc', 3],
    ['postcode', 'postcode1', 1],
  ])('levenshtein %s / %s', (a, b, expected) => expect(levenshtein(a, b)).toBe(expected));
});

describe('analyzeMemberAlignment', () => {
  it('matches exactly after normalising and by alias, keeping the physical spelling', () => {
    const schema = [col('c1', 'NHSNumber'), col('c2', 'DOB', { aliases: ['dob_date', 'birth_date'], targetType: 'date' })];
    const a = analyzeMemberAlignment(schema, member('s1', [['Birth Date', 'date'], ['nhs_number']]));
    expect(a.exactMatches).toEqual([{ canonicalColumnId: 'c1', canonicalName: 'NHSNumber', physicalName: 'nhs_number', kind: 'exact' }]);
    expect(a.aliasMatches).toEqual([{ canonicalColumnId: 'c2', canonicalName: 'DOB', physicalName: 'Birth Date', kind: 'alias' }]);
    expect(a.extras).toEqual([]);
    expect(a.isAligned).toBe(false); // an alias match is not alignment
    expect(a.hasBlockingIssues).toBe(false);
  });

  it('suggests a close name without taking the column, and nothing for a distant one', () => {
    const schema = [col('c1', 'postcode', { required: true })];
    const close = analyzeMemberAlignment(schema, member('s1', [['post_code_1']]));
    expect(close.suggestedRenames).toEqual([
      { canonicalColumnId: 'c1', canonicalName: 'postcode', physicalName: 'post_code_1', kind: 'suggested', score: 14 / 15 },
    ]);
    expect(close.missingRequired).toEqual([
      { canonicalColumnId: 'c1', canonicalName: 'postcode', required: true, suggestion: { physicalName: 'post_code_1', score: 14 / 15 } },
    ]);
    expect(close.extras).toEqual([
      { physicalName: 'post_code_1', detectedType: 'string', suggestion: { canonicalColumnId: 'c1', canonicalName: 'postcode', score: 14 / 15 } },
    ]);
    expect(close.hasBlockingIssues).toBe(false);
    expect(close.isAligned).toBe(false);

    const far = analyzeMemberAlignment(schema, member('s1', [['pcode']]));
    expect(far.suggestedRenames).toEqual([]);
    expect(far.missingRequired).toEqual([{ canonicalColumnId: 'c1', canonicalName: 'postcode', required: true }]);
    expect(far.extras).toEqual([{ physicalName: 'pcode', detectedType: 'string' }]);
    expect(far.hasBlockingIssues).toBe(true);
  });

  it('gives each physical column to one suggestion only, best score first', () => {
    // postcode~postcodex scores 14/15, postcodey~postcodex 14/16.
    const schema = [col('c1', 'postcodey'), col('c2', 'postcode', { required: true })];
    const a = analyzeMemberAlignment(schema, member('s1', [['postcodex']]));
    expect(a.suggestedRenames.map((s) => s.canonicalColumnId)).toEqual(['c2']);
    expect(a.missingOptional).toEqual([{ canonicalColumnId: 'c1', canonicalName: 'postcodey', required: false }]);
    expect(a.missingRequired[0].suggestion).toEqual({ physicalName: 'postcodex', score: 14 / 15 });
  });

  it('breaks equal scores by the smaller edit distance, then by name', () => {
    // Both share four bigrams with abcde (score 8/9); xabcde is one edit
    // away, cdeabc more, though its name sorts first.
    const schema = [col('c1', 'abcde')];
    const a = analyzeMemberAlignment(schema, member('s1', [['cdeabc'], ['xabcde']]));
    expect(a.suggestedRenames.map((s) => [s.physicalName, s.score])).toEqual([['xabcde', 8 / 9]]);
    // Same score and distance: the name order decides.
    const b = analyzeMemberAlignment(schema, member('s1', [['abcdez'], ['abcdey']]));
    expect(b.suggestedRenames.map((s) => s.physicalName)).toEqual(['abcdey']);
  });

  it('lets the first of two namesakes match and lists the second as an extra', () => {
    const a = analyzeMemberAlignment([col('c1', 'age', { targetType: 'integer' })], member('s1', [['Age', 'integer'], ['AGE', 'integer']]));
    expect(a.exactMatches.map((m) => m.physicalName)).toEqual(['Age']);
    expect(a.extras).toEqual([{ physicalName: 'AGE', detectedType: 'integer' }]);
  });

  it('takes an alias only while its column is free', () => {
    const schema = [col('c1', 'ward'), col('c2', 'unit', { aliases: ['ward', 'unit_name'] })];
    const a = analyzeMemberAlignment(schema, member('s1', [['Ward'], ['UnitName']]));
    expect(a.exactMatches.map((m) => [m.canonicalColumnId, m.physicalName])).toEqual([['c1', 'Ward']]);
    expect(a.aliasMatches.map((m) => [m.canonicalColumnId, m.physicalName])).toEqual([['c2', 'UnitName']]);
  });

  const typeCases: Array<[ColumnType, string, boolean]> = [
    ['integer', 'string', true],
    ['integer', 'decimal', false],
    ['integer', 'Float', false],
    ['date', 'TIMESTAMP', false],
    ['date', 'boolean', true],
    ['boolean', 'bool', false],
    ['email', 'text', false],
    ['string', 'integer', false],
    ['integer', 'potential_datetime', false],
    ['decimal', 'NUMERIC(10,2)', false],
  ];
  it.each(typeCases)('canonical %s against physical %s: mismatch %s', (target, physicalType, mismatch) => {
    const a = analyzeMemberAlignment([col('c1', 'v', { targetType: target })], member('s1', [['V', physicalType]]));
    expect(a.typeMismatches).toEqual(
      mismatch ? [{ canonicalColumnId: 'c1', canonicalName: 'v', physicalName: 'V', canonicalType: target, detectedType: physicalType }] : [],
    );
    expect(a.isAligned).toBe(!mismatch);
  });
});

describe('bindingsFromAlignment', () => {
  const schema = [
    col('c1', 'id'),
    col('c2', 'DOB', { aliases: ['birth_date'] }),
    col('c3', 'postcode'),
    col('c4', 'ward', { required: true }),
  ];
  const a = analyzeMemberAlignment(schema, member('s1', [['ID'], ['birth date'], ['post_code_1']]));

  it('maps matches and, when asked, suggestions; every other missing column is missing', () => {
    expect(bindingsFromAlignment(a, true)).toEqual({
      c1: { kind: 'mapped', physicalName: 'ID' },
      c2: { kind: 'mapped', physicalName: 'birth date' },
      c3: { kind: 'mapped', physicalName: 'post_code_1' },
      c4: { kind: 'missing' },
    });
    expect(bindingsFromAlignment(a)).toEqual({
      c1: { kind: 'mapped', physicalName: 'ID' },
      c2: { kind: 'mapped', physicalName: 'birth date' },
      c3: { kind: 'missing' },
      c4: { kind: 'missing' },
    });
  });
});

describe('analyzeGroupAlignment', () => {
  it('counts aligned and blocking members, partial and unrecognised columns', () => {
    const schema = [col('c1', 'id', { required: true }), col('c2', 'ward'), col('c3', 'notes')];
    const report = analyzeGroupAlignment(schema, [
      member('a', [['id'], ['ward'], ['notes']]),
      member('b', [['ID'], ['Extra_Col'], ['zeta']]),
      member('c', [['ward'], ['extra col'], ['EXTRACOL'], ['alpha'], ['zeta']]),
    ]);
    expect(report.members.map((m) => [m.sourceId, m.isAligned, m.hasBlockingIssues])).toEqual([
      ['a', true, false],
      ['b', false, false],
      ['c', false, true],
    ]);
    expect(report.rollup).toEqual({
      memberCount: 3,
      alignedMemberCount: 1,
      blockingMemberCount: 1,
      partialColumns: [
        { canonicalColumnId: 'c1', canonicalName: 'id', presentIn: 2, absentIn: 1 },
        { canonicalColumnId: 'c2', canonicalName: 'ward', presentIn: 2, absentIn: 1 },
        { canonicalColumnId: 'c3', canonicalName: 'notes', presentIn: 1, absentIn: 2 },
      ],
      unrecognizedColumns: [
        { physicalName: 'Extra_Col', memberCount: 2, sourceIds: ['b', 'c'] },
        { physicalName: 'zeta', memberCount: 2, sourceIds: ['b', 'c'] },
        { physicalName: 'alpha', memberCount: 1, sourceIds: ['c'] },
      ],
    });
  });

  it('reports nothing partial for an empty group', () => {
    const report = analyzeGroupAlignment([col('c1', 'id')], []);
    expect(report.rollup).toEqual({
      memberCount: 0,
      alignedMemberCount: 0,
      blockingMemberCount: 0,
      partialColumns: [],
      unrecognizedColumns: [],
    });
  });
});
