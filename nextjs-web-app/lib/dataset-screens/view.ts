// What the dataset list and dataset page show, as plain functions of the
// records: date texts, counts, the year filter and its caption, the quick
// create years and the breadcrumb trail. Dates are calendar days read in
// local time.
import {
  financialYearLabel,
  financialYearOf,
} from '../datasets/financial-year';
import type { DataSet, DataSource, FinancialYearGroup } from '../datasets/types';

export type YearFilter = number | 'all';

// "Apr 1, 2024".
export function shortDate(date: Date): string {
  return date.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

export function counted(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// The period of a dataset row, with the years it spans when its two dates
// lie in different financial years.
export function periodText(start: Date, end: Date): string {
  const text = `${shortDate(start)} - ${shortDate(end)}`;
  const a = financialYearOf(start);
  const b = financialYearOf(end);
  return a === b ? text : `${text} (spans ${financialYearLabel(a)} to ${financialYearLabel(b)})`;
}

// Years of the filter row: available years that have datasets, newest first.
export function filterYears(available: number[], groups: FinancialYearGroup[]): number[] {
  const withData = new Set(groups.filter((g) => g.dataSets.length > 0).map((g) => g.financialYear));
  return available.filter((y) => withData.has(y)).sort((a, b) => b - a);
}

export function filterCaption(filter: YearFilter, groups: FinancialYearGroup[]): string {
  const withData = groups.filter((g) => g.dataSets.length > 0);
  if (filter === 'all') return `Showing all financial years (${withData.length} years with data)`;
  const group = withData.find((g) => g.financialYear === filter);
  const text = `Showing ${financialYearLabel(filter)}`;
  return group ? `${text} • ${counted(group.dataSets.length, 'dataset')}` : text;
}

export function visibleGroups(filter: YearFilter, groups: FinancialYearGroup[]): FinancialYearGroup[] {
  return groups.filter((g) => g.dataSets.length > 0 && (filter === 'all' || g.financialYear === filter));
}

// At most five: the filtered year, the current year and the first five
// available years, newest first.
export function quickCreateYears(filter: YearFilter, current: number, available: number[]): number[] {
  const years = new Set<number>(available.slice(0, 5));
  years.add(current);
  if (filter !== 'all') years.add(filter);
  return Array.from(years)
    .sort((a, b) => b - a)
    .slice(0, 5);
}

export interface CreateFormValues {
  name: string;
  description: string;
  periodStart: string; // yyyy-mm-dd, '' when emptied
  periodEnd: string;
}

export function quickCreateValues(year: number): CreateFormValues {
  const label = financialYearLabel(year);
  return {
    name: `${label} Data Set`,
    description: `Data set for financial year ${label}`,
    periodStart: dateFieldValue(new Date(year, 3, 1)),
    periodEnd: dateFieldValue(new Date(year + 1, 2, 31)),
  };
}

// The local calendar day of a date as a date field holds it.
export function dateFieldValue(date: Date): string {
  const pad = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// A picked day as local midnight; null for an empty or unreadable field.
export function parseDateField(text: string): Date | null {
  const m = /^(\d{4,})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(date.getTime()) ? null : date;
}

export function copySourceLabel(d: DataSet): string {
  return `${d.name} (${counted(d.dataSources.length, 'data source')})`;
}

// Sources that no group lists as a member, in stored order.
export function ungroupedSources(d: DataSet): DataSource[] {
  const grouped = new Set((d.dataSourceGroups ?? []).flatMap((g) => g.memberSourceIds));
  return d.dataSources.filter((s) => !grouped.has(s.id));
}

export interface Crumb {
  label: string;
  path: string;
}

const CRUMB_LABELS: Record<string, string> = {
  'data-extract': 'Dave Vozorar',
  dataset: 'Dataset',
  datasource: 'Data Source',
  connections: 'SQL Connections',
  uploads: 'Uploads',
  decrypt: 'Decrypt',
};

// "Home" first, then one crumb per segment of the route's path; the ids
// of the current dataset and source are skipped.
export function breadcrumbs(route: string, skipIds: Array<string | undefined> = []): Crumb[] {
  const path = route.split('?')[0];
  const crumbs: Crumb[] = [{ label: 'Home', path: '/' }];
  let at = '';
  for (const segment of path.split('/').filter((s) => s !== '')) {
    at += `/${segment}`;
    if (skipIds.includes(segment)) continue;
    crumbs.push({ label: CRUMB_LABELS[segment] ?? segment, path: at });
  }
  return crumbs;
}

// A narrow window shows the first crumb, an ellipsis and the last two.
export function narrowCrumbs(crumbs: Crumb[]): Array<Crumb | 'ellipsis'> {
  return crumbs.length > 3 ? [crumbs[0], 'ellipsis', ...crumbs.slice(-2)] : crumbs;
}
