// The database source wizard's pure side: the table list from the command's
// answer, the pending sources kept in step with the selection, the step
// rules and the texts that count.
import type { SqlConnection } from '../connections/sql-connection';
import type { DataSource } from '../datasets/types';
import { dataSourceId } from '../datasets/ids';

export type WizardStep = 'connection' | 'tables' | 'configure';

export interface WizardTable {
  name: string;
  schema?: string;
  tableType: string;
  rowCount?: number;
  selected: boolean;
}

// The command's tables in its order, each keeping its earlier selection.
export function tablesFromResult(tables: unknown, previous: readonly WizardTable[]): WizardTable[] {
  const was = new Map(previous.map((t) => [t.name, t.selected]));
  return (Array.isArray(tables) ? tables : []).map((t: Record<string, unknown>) => {
    const name = String(t?.name ?? '');
    const out: WizardTable = { name, tableType: String(t?.table_type ?? ''), selected: was.get(name) ?? false };
    if (typeof t?.schema === 'string') out.schema = t.schema;
    if (typeof t?.row_count === 'number') out.rowCount = t.row_count;
    return out;
  });
}

export function pendingSource(connection: SqlConnection, table: string): DataSource {
  const now = new Date();
  return {
    id: '',
    name: `${connection.name || 'Database'} - ${table}`,
    type: 'database',
    configuration: { connectionId: connection.id, tableName: table, useCustomQuery: false },
    isActive: true,
    createdAt: now,
    updatedAt: now,
  };
}

// One pending source per selected table in list order; a table's earlier
// pending source (with its edits) is kept.
export function rebuildPending(tables: readonly WizardTable[], pending: readonly DataSource[], connection: SqlConnection): DataSource[] {
  const byTable = new Map(pending.map((p) => [p.configuration.tableName as string, p]));
  return tables.filter((t) => t.selected).map((t) => byTable.get(t.name) ?? pendingSource(connection, t.name));
}

export const filterTables = (tables: readonly WizardTable[], search: string) =>
  tables.filter((t) => t.name.toLowerCase().includes(search.toLowerCase()));

// The header tick box acts on every table, shown or not.
export function headerToggle(tables: readonly WizardTable[], shown: readonly WizardTable[]): WizardTable[] {
  const allShown = shown.length > 0 && shown.every((t) => t.selected);
  return tables.map((t) => ({ ...t, selected: !allShown }));
}

export function canGo(step: WizardStep, connection: SqlConnection | null, tables: readonly WizardTable[]): boolean {
  if (step === 'connection') return true;
  if (step === 'tables') return connection !== null;
  return tables.some((t) => t.selected);
}

export const createLabel = (n: number) => `Create ${n} Data Source${n === 1 ? '' : 's'}`;
export const canCreate = (pending: readonly DataSource[]) => pending.length > 0 && pending.every((p) => p.name.trim() !== '');

export function stampedSources(pending: readonly DataSource[], now = new Date()): DataSource[] {
  return pending.map((p) => ({ ...p, id: dataSourceId(now.getTime()), createdAt: now, updatedAt: now }));
}
