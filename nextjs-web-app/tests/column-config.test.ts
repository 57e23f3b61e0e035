// Column rules: default target types, merging a new preview into the list,
// auto-detection, extraction, validation texts, display values and the
// native rule the export requests carry.
import { describe, expect, it } from 'vitest';
import type { UiColumnConfig } from '@/lib/datasets/types';
import {
  applyExtraction,
  autoDetect,
  defaultTargetType,
  displayValue,
  mergePreviewColumns,
  newColumn,
  setAnonymize,
  shapeText,
  summarize,
  summaryText,
  toNativeColumnConfig,
  toggleAllImported,
  validateColumn,
  wholeAtLeast,
} from '@/lib/column-config/column-config';

describe('default target type', () => {
  it.each([
    ['decimal', 'decimal'], ['DateTime', 'datetime'], ['integer', 'integer'], ['Boolean', 'boolean'],
    ['string', 'string'], ['potential_datetime', 'datetime'], ['TIMESTAMP', 'time'], ['bigint', 'integer'],
    ['interval', 'integer'], ['number', 'integer'], ['float8', 'decimal'], ['NUMERIC(10,2)', 'decimal'],
    ['bool', 'boolean'], ['date', 'date'], ['email_address', 'email'], ['phone', 'phone'], ['uri', 'url'],
    ['uuid', 'uuid'], ['uniqueidentifier', 'string'], ['real', 'string'], ['', 'string'],
  ])('%s -> %s', (word, target) => expect(defaultTargetType(word)).toBe(target));
});

const rule = (over: Partial<UiColumnConfig> & { name: string }): UiColumnConfig => ({
  ...newColumn(over.name, over.originalType ?? 'string'),
  ...over,
});

describe('merging a preview into the column list', () => {
  const list = [
    rule({ name: 'id', originalType: 'integer', targetType: 'string' }),
    rule({ name: 'nhs', shouldPseudonymize: true, anonPattern: 'token' }),
    rule({ name: 'old_name', shouldImport: false }),
  ];

  it('keeps the same list when names, order and types agree', () => {
    const same = mergePreviewColumns(list, [
      { name: 'id', type: 'integer' }, { name: 'nhs', type: 'string' }, { name: 'old_name', type: 'string' },
    ]);
    expect(same).toBe(list);
  });

  it('keeps the rules of unchanged columns after a rename, drops the old name and adds the new one', () => {
    const merged = mergePreviewColumns(list, [
      { name: 'id', type: 'integer' }, { name: 'nhs', type: 'string' }, { name: 'new_name', type: 'date' },
    ]);
    expect(merged.slice(0, 2)).toEqual(list.slice(0, 2));
    expect(merged[2]).toEqual(newColumn('new_name', 'date'));
    expect(merged[2].targetType).toBe('date');
  });

  it('updates only originalType when a type word changes', () => {
    const merged = mergePreviewColumns(list, [
      { name: 'id', type: 'bigint' }, { name: 'nhs', type: 'string' }, { name: 'old_name', type: 'string' },
    ]);
    expect(merged[0]).toEqual({ ...list[0], originalType: 'bigint' });
    expect(merged[1]).toBe(list[1]);
  });

  it('follows the preview order and takes rules of the stored configuration for names not in the list', () => {
    const stored = [rule({ name: 'dob', shouldAnonymize: true, anonPattern: 'date' })];
    const merged = mergePreviewColumns([], [{ name: 'dob', type: 'string' }, { name: 'id', type: 'int4' }], stored);
    expect(merged.map((c) => c.name)).toEqual(['dob', 'id']);
    expect(merged[0]).toBe(stored[0]);
    expect(merged[1].targetType).toBe('integer');
  });
});

describe('header actions and counts', () => {
  it('counts and words the summary', () => {
    const cols = [
      rule({ name: 'a', shouldPseudonymize: true }),
      rule({ name: 'b', shouldAnonymize: true }),
      rule({ name: 'c', shouldImport: false }),
    ];
    const config = summarize(cols);
    expect(config).toMatchObject({ totalColumns: 3, importedColumns: 2, pseudonymizedColumns: 1, anonymizedColumns: 1 });
    expect(summaryText(config)).toBe('2/3 columns selected • 1 pseudonymized • 1 anonymised');
    expect(summaryText(summarize([rule({ name: 'a' })]))).toBe('1/1 columns selected');
  });

  it('selects all unless all are imported, keeping the other settings', () => {
    const cols = [rule({ name: 'a', shouldImport: false, shouldAnonymize: true, anonPattern: 'generic' }), rule({ name: 'b' })];
    const on = toggleAllImported(cols);
    expect(on.map((c) => c.shouldImport)).toEqual([true, true]);
    expect(on[0].anonPattern).toBe('generic');
    expect(toggleAllImported(on).map((c) => c.shouldImport)).toEqual([false, false]);
  });

  it('anonymising clears pseudonymising; unticking leaves pseudonymise off', () => {
    const on = setAnonymize(rule({ name: 'a', shouldPseudonymize: true }), true);
    expect(on).toMatchObject({ shouldAnonymize: true, shouldPseudonymize: false });
    expect(setAnonymize(on, false)).toMatchObject({ shouldAnonymize: false, shouldPseudonymize: false });
  });

  it('auto-detect anonymises postcodes, pseudonymises NHS numbers and leaves unimported columns alone', () => {
    const postcodes = ['SW1A 2AA', 'M1 1AE', 'B33 8TH', 'CR2 6XH', 'DN55 1PT', 'EC1A 1BB', 'W1A 0AX', 'LS1 4AP', 'G1 1AA', 'n/a'];
    const nhs = ['9434765919', '943 476 5919', '4010232137', '9434765919', '4010232137', '9434765919', '4010232137', '9434765919', '4010232137', '9434765919'];
    const rows = postcodes.map((p, i) => ({ postcode: p, patient: nhs[i], skipped: nhs[i], note: 'fine' }));
    const cols = [rule({ name: 'postcode' }), rule({ name: 'patient' }), rule({ name: 'skipped', shouldImport: false }), rule({ name: 'note' })];
    const [pc, pt, sk, note] = autoDetect(cols, rows);
    expect(pc).toMatchObject({ shouldAnonymize: true, shouldPseudonymize: false, anonPattern: 'postcode' });
    expect(pc.anonOptions?.postcodeLevel).toBe('district');
    expect(pt).toMatchObject({ shouldAnonymize: false, shouldPseudonymize: true, anonPattern: 'token' });
    expect(sk).toBe(cols[2]);
    expect(note).toBe(cols[3]);
  });
});

describe('extraction', () => {
  it.each([
    ['literal prefix with white space', ' nhs 123 ', { mode: 'strip', side: 'prefix', patternType: 'literal', pattern: 'NHS' }, '123'],
    ['literal matched only at the start', '123NHS', { mode: 'strip', side: 'prefix', patternType: 'literal', pattern: 'nhs' }, '123NHS'],
    ['literal with pattern characters', 'A.B123', { mode: 'strip', side: 'prefix', patternType: 'literal', pattern: 'A.' }, 'B123'],
    ['mask prefix', 'ab1 234', { mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'AA0' }, '234'],
    ['mask any', '9Z12', { mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'XX' }, '12'],
    ['mask suffix', '1234AB', { mode: 'strip', side: 'suffix', patternType: 'mask', pattern: 'AA' }, '1234'],
    ['range start', 'abcdef', { mode: 'range', start: 3 }, 'DEF'],
    ['range with length', 'abcdef', { mode: 'range', start: 1, length: 2 }, 'BC'],
    ['range past the end', ' nhs 123 ', { mode: 'range', start: 20 }, ''],
  ] as const)('%s', (_label, sample, extract, out) => expect(applyExtraction(sample, extract as never)).toBe(out));

  it('spells shapes out and marks foreign characters', () => {
    expect(shapeText('AA0X')).toBe('Letter · Letter · Number · Any');
    expect(shapeText('')).toBe('(empty)');
    expect(shapeText('AZ')).toBe('Letter · Any — invalid');
  });

  it.each([
    ['7', 1, 7], ['0', 1, 1], ['abc', 1, 1], ['-2', 0, 0], ['', 0, 0],
  ])('number field %s with floor %d gives %d', (text, floor, out) => expect(wholeAtLeast(text, floor)).toBe(out));
});

describe('validation texts', () => {
  it.each<[string, Partial<UiColumnConfig>, string | null]>([
    ['fine', { shouldAnonymize: true, anonPattern: 'generic' }, null],
    ['both', { shouldAnonymize: true, shouldPseudonymize: true, anonPattern: 'token' }, 'choose pseudonymise OR anonymise, not both.'],
    ['no pattern', { shouldPseudonymize: true }, 'choose a pattern (it is required when pseudonymise/anonymise is on).'],
    ['bad start', { shouldPseudonymize: true, anonPattern: 'token', anonOptions: { extract: { mode: 'range', start: -1 } } },
      '"remove first N characters" must be a whole number 0 or more.'],
    ['bad length', { shouldPseudonymize: true, anonPattern: 'token', anonOptions: { extract: { mode: 'range', start: 0, length: 0 } } },
      'extract length must be a whole number greater than 0.'],
    ['empty strip', { shouldPseudonymize: true, anonPattern: 'token', anonOptions: { extract: { mode: 'strip', side: 'prefix', patternType: 'literal', pattern: '' } } },
      'the prefix/suffix to remove must not be empty.'],
    ['foreign shape', { shouldPseudonymize: true, anonPattern: 'token', anonOptions: { extract: { mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'AZ' } } },
      'the shape may only use A (letter), 0 (number) or X (any).'],
  ])('%s', (_label, over, tail) => {
    expect(validateColumn(rule({ name: 'nhs', ...over }))).toBe(tail === null ? null : `Column "nhs": ${tail}`);
  });
});

describe('display values', () => {
  it.each<[unknown, string, string]>([
    [undefined, 'string', '—'], ['', 'integer', '—'], ['£1,234', 'integer', '1234'], ['12.7', 'integer', '12'],
    ['abc', 'integer', 'abc'], ['1,234.50', 'decimal', '1234.5'], ['YES', 'boolean', 'true'], ['0', 'boolean', 'false'],
    ['maybe', 'boolean', 'maybe'], ['not a date', 'date', 'not a date'], [42, 'string', '42'],
  ])('%s as %s', (raw, target, out) => expect(displayValue(raw, target as never)).toBe(out));

  it('shows parsable dates in the local form', () => {
    expect(displayValue('2024-03-05T10:00:00Z', 'date')).toBe(new Date('2024-03-05T10:00:00Z').toLocaleDateString());
  });
});

describe('native column rule', () => {
  it('maps keys to snake_case, passes options through and leaves an absent pattern out', () => {
    const options = { keep: 2, extract: { mode: 'range' as const, start: 3 } };
    expect(toNativeColumnConfig(rule({ name: 'ref', targetType: 'integer', shouldAnonymize: true, anonPattern: 'generic', anonOptions: options })))
      .toEqual({
        name: 'ref', should_import: true, should_pseudonymize: false, should_anonymize: true,
        anon_pattern: 'generic', anon_options: options, column_type: 'integer', nullable: true,
      });
    const plain = toNativeColumnConfig(rule({ name: 'x', shouldImport: false }));
    expect('anon_pattern' in plain).toBe(false);
    expect(plain.should_import).toBe(false);
  });
});
