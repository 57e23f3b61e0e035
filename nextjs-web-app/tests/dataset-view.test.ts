// What the dataset screens show, computed from the records (run with
// TZ=Europe/London by npm test, so 31 March sits next to a clock change).
import { describe, expect, it } from 'vitest';
import type { DataSet, FinancialYearGroup } from '@/lib/datasets/types';
import {
  breadcrumbs,
  counted,
  dateFieldValue,
  filterCaption,
  filterYears,
  narrowCrumbs,
  parseDateField,
  periodText,
  quickCreateValues,
  quickCreateYears,
  shortDate,
  ungroupedSources,
} from '@/lib/dataset-screens/view';

const group = (financialYear: number, n: number): FinancialYearGroup => ({
  financialYear,
  label: `FY ${financialYear}`,
  dataSets: Array.from({ length: n }, (_, i) => ({ id: `d${i}` }) as DataSet),
  startDate: new Date(financialYear, 3, 1),
  endDate: new Date(financialYear + 1, 2, 31),
});

describe('texts', () => {
  it('writes dates and periods', () => {
    expect(shortDate(new Date(2024, 3, 1))).toBe('Apr 1, 2024');
    expect(periodText(new Date(2024, 3, 1), new Date(2025, 2, 31))).toBe('Apr 1, 2024 - Mar 31, 2025');
    expect(periodText(new Date(2025, 2, 1), new Date(2025, 3, 30))).toBe(
      'Mar 1, 2025 - Apr 30, 2025 (spans FY 2024-25 to FY 2025-26)',
    );
    expect([counted(1, 'dataset'), counted(0, 'source'), counted(2, 'data source')]).toEqual(['1 dataset', '0 sources', '2 data sources']);
  });

  it('keeps picked days as local midnight and shows the local day back', () => {
    const v = quickCreateValues(2024);
    expect(v).toEqual({
      name: 'FY 2024-25 Data Set',
      description: 'Data set for financial year FY 2024-25',
      periodStart: '2024-04-01',
      periodEnd: '2025-03-31',
    });
    const end = parseDateField('2025-03-31')!;
    expect([end.getFullYear(), end.getMonth(), end.getDate(), end.getHours()]).toEqual([2025, 2, 31, 0]);
    expect(dateFieldValue(end)).toBe('2025-03-31');
    expect(parseDateField('')).toBeNull();
    expect(parseDateField('31/03/2025')).toBeNull();
  });
});

describe('year filter and quick create', () => {
  const available = [2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027];

  it('offers only available years that have datasets, newest first', () => {
    expect(filterYears(available, [group(2023, 1), group(2026, 2), group(2010, 1)])).toEqual([2026, 2023]);
    expect(filterYears(available, [])).toEqual([]);
  });

  it.each([
    ['all', [group(2024, 2), group(2023, 1)], 'Showing all financial years (2 years with data)'],
    [2024, [group(2024, 2)], 'Showing FY 2024-25 • 2 datasets'],
    [2024, [group(2024, 1)], 'Showing FY 2024-25 • 1 dataset'],
    [2022, [group(2024, 1)], 'Showing FY 2022-23'],
  ] as const)('caption for %s', (filter, groups, text) => {
    expect(filterCaption(filter, [...groups])).toBe(text);
  });

  it.each([
    ['current year and the four before it', 'all', [2025, 2024, 2023, 2022, 2021]],
    ['a filtered later year comes first', 2027, [2027, 2025, 2024, 2023, 2022]],
    ['a filtered year already offered', 2022, [2025, 2024, 2023, 2022, 2021]],
  ] as const)('%s', (_n, filter, years) => {
    expect(quickCreateYears(filter, 2025, available)).toEqual(years);
  });
});

describe('sources and crumbs', () => {
  it('lists the sources no group holds, in stored order', () => {
    const d = {
      dataSources: [{ id: 'a' }, { id: 'b' }, { id: 'c' }],
      dataSourceGroups: [{ memberSourceIds: ['b'] }],
    } as unknown as DataSet;
    expect(ungroupedSources(d).map((s) => s.id)).toEqual(['a', 'c']);
    expect(ungroupedSources({ ...d, dataSourceGroups: undefined }).map((s) => s.id)).toEqual(['a', 'b', 'c']);
  });

  it('labels the segments, skips the current ids and shortens a long trail', () => {
    const crumbs = breadcrumbs('/data-extract/dataset/dataset_1/datasource/ds_2?group=g', ['dataset_1', 'ds_2']);
    expect(crumbs).toEqual([
      { label: 'Home', path: '/' },
      { label: 'Dave Vozorar', path: '/data-extract' },
      { label: 'Dataset', path: '/data-extract/dataset' },
      { label: 'Data Source', path: '/data-extract/dataset/dataset_1/datasource' },
    ]);
    expect(narrowCrumbs(crumbs).map((c) => (c === 'ellipsis' ? '...' : c.label))).toEqual(['Home', '...', 'Dataset', 'Data Source']);
    expect(breadcrumbs('/data-extract/other').map((c) => c.label)).toEqual(['Home', 'Dave Vozorar', 'other']);
  });
});
