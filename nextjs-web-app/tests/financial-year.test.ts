// Run with TZ=Europe/London (package.json): its clocks change on the last
// Sunday of March, where UTC-based day arithmetic goes wrong.
import { describe, expect, it } from 'vitest';
import {
  availableFinancialYears,
  financialYearEnd,
  financialYearLabel,
  financialYearOf,
  financialYearStart,
  spansFinancialYears,
} from '@/lib/datasets/financial-year';
import { canonicalColumnId, copiedSourceId, dataSetId, dataSourceId, groupId, pickedFileSourceId } from '@/lib/datasets/ids';

const day = (y: number, m: number, d: number) => new Date(y, m - 1, d);
const ymd = (d: Date) => [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours()];

describe('financial year', () => {
  it('starts on 1 April by the local calendar day', () => {
    const cases: Array<[Date, number]> = [
      [day(2025, 3, 31), 2024],
      [new Date(2025, 2, 31, 23, 59, 59), 2024],
      [day(2025, 4, 1), 2025],
      [day(2025, 1, 1), 2024],
      [day(2025, 12, 31), 2025],
    ];
    for (const [date, year] of cases) expect(financialYearOf(date), date.toString()).toBe(year);
    expect(financialYearOf(day(2025, 7, 14), { startMonth: 7, startDay: 15 })).toBe(2024);
  });

  it('has its start and end at local midnight, across the March clock change', () => {
    expect(ymd(financialYearStart(2024))).toEqual([2024, 4, 1, 0]);
    expect(ymd(financialYearEnd(2023))).toEqual([2024, 3, 31, 0]);
    expect(ymd(financialYearEnd(2024))).toEqual([2025, 3, 31, 0]);
    // The zone really changes its clocks on 31 March 2024.
    expect(day(2024, 3, 31).getTimezoneOffset()).not.toBe(day(2024, 4, 1).getTimezoneOffset());
  });

  it('labels, spans and offers years', () => {
    expect([2024, 2099, 1999].map(financialYearLabel)).toEqual(['FY 2024-25', 'FY 2099-00', 'FY 1999-00']);
    expect(spansFinancialYears(day(2025, 3, 1), day(2025, 4, 30))).toBe(true);
    expect(spansFinancialYears(day(2025, 4, 1), day(2026, 3, 31))).toBe(false);
    expect(availableFinancialYears(undefined, undefined, undefined, day(2025, 3, 31))).toEqual([
      2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026,
    ]);
    expect(availableFinancialYears(2022, undefined, undefined, day(2025, 6, 1))).toEqual([2022, 2023, 2024, 2025, 2026, 2027]);
  });
});

it('record ids carry their prefix, the milliseconds and the random part', () => {
  const r = () => 0.123456789012;
  const random = r().toString(36).slice(2);
  expect(dataSetId(1700000000000)).toBe('dataset_1700000000000');
  expect(dataSourceId(5, r)).toBe(`ds_5_${random.slice(0, 9)}`);
  expect(pickedFileSourceId(5, 2, r)).toBe(`ds_5_2_${random.slice(0, 7)}`);
  expect(copiedSourceId(5, r)).toBe(`datasource_5_${random.slice(0, 9)}`);
  expect(groupId(5, r)).toBe(`group_5_${random.slice(0, 9)}`);
  expect(canonicalColumnId(5, r)).toBe(`ccol_5_${random.slice(0, 7)}`);
  expect(random.length).toBeGreaterThan(9);
});
