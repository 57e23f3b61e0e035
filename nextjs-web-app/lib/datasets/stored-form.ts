// The stored JSON form of the dataset list: dates as ISO 8601 UTC text,
// turned back into dates by key name at any depth; database passwords
// never written.
import type { DataSet } from './types';

const DATE_KEYS = new Set(['periodStart', 'periodEnd', 'createdAt', 'updatedAt', 'lastAnalyzedAt', 'analyzedAt']);

export function parseStoredDataSets(text: string): DataSet[] {
  const value = JSON.parse(text, (key, v) => (DATE_KEYS.has(key) && typeof v === 'string' ? new Date(v) : v));
  if (!Array.isArray(value)) throw new Error('stored data sets are not a list');
  return value as DataSet[];
}

export function hasStoredPassword(list: DataSet[]): boolean {
  return list.some((d) => (d.dataSources ?? []).some((s) => !!s.configuration?.password));
}

// A copy in which no source carries a non-empty password.
export function withoutPasswords(list: DataSet[]): DataSet[] {
  return list.map((d) =>
    (d.dataSources ?? []).some((s) => !!s.configuration?.password)
      ? {
          ...d,
          dataSources: d.dataSources.map((s) =>
            s.configuration?.password ? { ...s, configuration: { ...s.configuration, password: '' } } : s,
          ),
        }
      : d,
  );
}

export function serialiseDataSets(list: DataSet[]): string {
  return JSON.stringify(withoutPasswords(list));
}
