// The database source wizard: one saved connection, the tables chosen from
// it, and a column configuration per table; creates one linked source per
// table at once.
import React from 'react';
import { Check as Tick, Pencil, Trash2 } from 'lucide-react';
import { ColumnConfiguration } from '@/components/column-config/ColumnConfiguration';
import { SqlConnectionForm } from '@/components/connections/SqlConnectionForm';
import { Notices } from '@/components/notices/Notices';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/ui/spinner';
import { cn } from '@/lib/cn';
import { SqlConnection, connectionToDatabaseConfig } from '@/lib/connections/sql-connection';
import { useSqlConnections } from '@/lib/connections/useSqlConnections';
import type { ExtractionResult } from '@/lib/column-config/column-config';
import type { DataSource, ImportConfiguration } from '@/lib/datasets/types';
import { useDataSets } from '@/lib/datasets/useDataSets';
import { DesktopBridge } from '@/lib/desktop-bridge';
import { errorText } from '@/lib/text';
import {
  WizardStep,
  WizardTable,
  canCreate,
  canGo,
  createLabel,
  filterTables,
  headerToggle,
  rebuildPending,
  stampedSources,
  tablesFromResult,
} from '@/lib/source-editors/database-wizard';
import { databaseExtraction } from '@/lib/source-editors/source-editors';
import { useLoggedNotices } from './ExcelEditor';

const STEPS: Array<[WizardStep, string]> = [['connection', 'SQL Connection'], ['tables', 'Select Tables'], ['configure', 'Configure Sources']];
type Preview = { result?: ExtractionResult | null; error?: string; loading?: boolean };

export function DatabaseSourceWizard({ datasetId, onCancel, onCreated }: { datasetId: unknown; onCancel: () => void; onCreated: () => void }) {
  const store = useDataSets();
  const conns = useSqlConnections();
  const notices = useLoggedNotices();
  const [step, setStep] = React.useState<WizardStep>('connection');
  const [connection, setConnection] = React.useState<SqlConnection | null>(null);
  const [tables, setTables] = React.useState<WizardTable[] | null>(null);
  const [pending, setPending] = React.useState<DataSource[]>([]);
  const [creating, setCreating] = React.useState(false);
  const [form, setForm] = React.useState<{ editing: SqlConnection | null } | null>(null);
  const [loadingTables, setLoadingTables] = React.useState(false);
  const [search, setSearch] = React.useState('');
  const [open, setOpen] = React.useState<string | null>(null);
  const [previews, setPreviews] = React.useState<Record<string, Preview>>({});
  // The column setup each card opened with; the block starts over only when this changes.
  const [initials, setInitials] = React.useState<Record<string, ImportConfiguration | null>>({});

  const list = tables ?? [];
  const setSelection = (next: WizardTable[]) => {
    setTables(next);
    if (connection) setPending((p) => rebuildPending(next, p, connection));
  };

  const choose = (c: SqlConnection) => {
    if (connection?.id === c.id) return;
    if (tables && !window.confirm('Changing the connection will clear your table selections. Continue?')) return;
    if (tables) {
      setTables(null);
      setPending([]);
      setPreviews({});
    }
    setConnection(c);
  };

  const loadTables = async (c: SqlConnection, previous: WizardTable[]) => {
    setLoadingTables(true);
    try {
      const result = await DesktopBridge.loadDatabaseTables(connectionToDatabaseConfig(c) as unknown as Record<string, unknown>);
      if (result.success !== true) {
        notices.showError({ message: 'Failed to load tables', details: String(result.error_details ?? 'Unknown error') });
        return;
      }
      const next = tablesFromResult(result.tables, previous);
      setTables(next);
      setPending((p) => rebuildPending(next, p, c));
      if (next.length === 0) notices.showError({ message: 'No tables or views found in the database' });
    } catch {
      notices.showError({ message: 'Failed to load tables from database' });
    } finally {
      setLoadingTables(false);
    }
  };

  const go = (to: WizardStep) => {
    if (!canGo(to, connection, list)) return;
    setStep(to);
    if (to === 'tables' && connection && tables === null) void loadTables(connection, []);
  };

  const preview = async (table: string, source: DataSource) => {
    if (!connection) return;
    setPreviews((p) => ({ ...p, [table]: { ...p[table], loading: true } }));
    let result: Record<string, unknown>;
    try {
      result = await DesktopBridge.previewDatabaseData(connectionToDatabaseConfig(connection) as unknown as Record<string, unknown>, { tableName: table, previewRows: 10 });
    } catch (e) {
      result = { success: false, error_details: errorText(e) };
    }
    setPreviews((p) => ({
      ...p,
      [table]: result.success === true
        ? { result: databaseExtraction(result, source) }
        : { error: String(result.error_details ?? 'Unknown error'), result: p[table]?.result },
    }));
  };

  const create = async () => {
    if (typeof datasetId !== 'string') {
      notices.showError({ message: 'Invalid dataset ID' });
      return;
    }
    setCreating(true);
    const ok = await store.addMultipleDataSourcesToSet(datasetId, stampedSources(pending));
    setCreating(false);
    if (ok) onCreated();
    else notices.showError({ message: 'Failed to create data sources' });
  };

  const selected = list.filter((t) => t.selected).length;
  const shown = filterTables(list, search);
  const done = (s: WizardStep) => (s === 'connection' ? connection !== null : s === 'tables' ? selected > 0 : false);
  const at = STEPS.findIndex(([s]) => s === step);

  if (form) {
    return (
      <SqlConnectionForm
        connection={form.editing}
        onCancel={() => setForm(null)}
        onSave={(values) => {
          if (form.editing) {
            const ok = conns.updateConnection(form.editing.id, values);
            if (ok && connection?.id === form.editing.id) setConnection({ ...connection, ...values });
            if (ok) setForm(null);
            return ok;
          }
          const created = conns.createConnection(values);
          if (created) {
            choose(created);
            setForm(null);
          }
          return !!created;
        }}
      />
    );
  }

  return (
    <div className="space-y-4">
      <div>
        <h2 className="text-xl font-semibold">Create Database Data Sources</h2>
        <p className="text-sm text-gray-500">Multi-step wizard</p>
      </div>
      <ol className="flex items-center gap-2">
        {STEPS.map(([s, label], i) => (
          <li key={s} className="flex items-center gap-2">
            <button type="button" className="flex items-center gap-2" onClick={() => go(s)}>
              <span className={cn('flex h-8 w-8 items-center justify-center rounded-full border', (done(s) || i === at) && 'bg-blue-600 text-white')}>
                {done(s) ? <Tick className="h-4 w-4" aria-label="completed" /> : i + 1}
              </span>
              {label}
            </button>
            {i < STEPS.length - 1 ? <span className={cn('h-0.5 w-10', at > i ? 'bg-green-500' : 'bg-gray-300')} /> : null}
          </li>
        ))}
      </ol>
      <Notices error={notices.error} success={notices.success} onDismissError={notices.dismissError} onDismissSuccess={notices.dismissSuccess} />

      {step === 'connection' ? (
        <section className="space-y-3">
          <h3 className="font-semibold">Select a SQL Connection</h3>
          <p className="text-sm text-gray-600">Choose an existing connection or create a new one</p>
          <div className="grid gap-3 md:grid-cols-2">
            <button type="button" className="rounded-lg border border-dashed p-4 text-left" onClick={() => setForm({ editing: null })}>
              <div className="font-medium">Create New Connection</div>
              <div className="text-sm text-gray-600">Set up a new database connection</div>
            </button>
            {conns.connections.map((c) => (
              <div key={c.id} role="button" tabIndex={0} data-connection={c.id} className={cn('rounded-lg border p-4', connection?.id === c.id && 'border-blue-600')} onClick={() => choose(c)}>
                <div className="flex justify-between">
                  <span className="font-medium">{c.name}</span>
                  <span className="flex gap-1">
                    <button type="button" title="Edit connection" onClick={(e) => { e.stopPropagation(); setForm({ editing: c }); }}><Pencil className="h-4 w-4" /></button>
                    <button
                      type="button"
                      title="Delete connection"
                      onClick={(e) => {
                        e.stopPropagation();
                        if (window.confirm('Are you sure you want to delete this connection?')) conns.deleteConnection(c.id);
                      }}
                    >
                      <Trash2 className="h-4 w-4" />
                    </button>
                  </span>
                </div>
                <div className="text-sm text-gray-600">{c.dbType}</div>
                <div className="text-sm text-gray-600">{`${c.host}:${c.port}`}</div>
                <div className="text-sm text-gray-600">{`Database: ${c.database}`}</div>
                {c.schema ? <div className="text-sm text-gray-600">{`Schema: ${c.schema}`}</div> : null}
                {c.lastTestSuccess !== undefined ? <div className="text-xs">{c.lastTestSuccess ? 'Last test passed' : 'Last test failed'}</div> : null}
                {connection?.id === c.id ? <div className="text-xs font-semibold text-blue-600">Selected</div> : null}
              </div>
            ))}
          </div>
          {conns.connections.length === 0 ? <p className="text-sm text-gray-500">No saved connections yet. Create your first connection to get started.</p> : null}
        </section>
      ) : null}

      {step === 'tables' && connection ? (
        <section className="space-y-3">
          <div className="flex items-center justify-between">
            <div>
              <h3 className="font-semibold">Select Tables &amp; Views</h3>
              <p className="text-sm text-gray-600">{`Connected to ${connection.name} - Select the tables and views you want to export`}</p>
            </div>
            <Button variant="outline" onClick={() => void loadTables(connection, list)}>Refresh</Button>
          </div>
          {loadingTables ? (
            <div className="flex items-center gap-2"><Spinner size="sm" />{`Loading tables from ${connection.name}...`}</div>
          ) : (
            <>
              <div className="flex gap-2">
                <input className="flex-1 rounded border px-2" placeholder="Search tables..." value={search} onChange={(e) => setSearch(e.target.value)} />
                <Button variant="outline" size="sm" onClick={() => setSelection(list.map((t) => ({ ...t, selected: true })))}>Select All</Button>
                <Button variant="outline" size="sm" onClick={() => setSelection(list.map((t) => ({ ...t, selected: false })))}>Deselect All</Button>
              </div>
              <table className="min-w-full text-sm">
                <thead>
                  <tr>
                    <th><input type="checkbox" aria-label="Select shown tables" checked={shown.length > 0 && shown.every((t) => t.selected)} onChange={() => setSelection(headerToggle(list, shown))} /></th>
                    <th className="text-left">Name</th><th className="text-left">Type</th><th className="text-left">Rows</th>
                  </tr>
                </thead>
                <tbody>
                  {shown.map((t) => (
                    <tr key={t.name} data-table={t.name} className="cursor-pointer border-b" onClick={() => setSelection(list.map((x) => (x.name === t.name ? { ...x, selected: !x.selected } : x)))}>
                      <td><input type="checkbox" readOnly checked={t.selected} aria-label={`Select ${t.name}`} /></td>
                      <td>{t.schema ? `${t.schema}.${t.name}` : t.name}</td>
                      <td className={cn(/view/i.test(t.tableType) && 'text-purple-700')}>{t.tableType}</td>
                      <td>{t.rowCount !== undefined ? t.rowCount.toLocaleString() : '-'}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              {shown.length === 0 ? <p className="text-sm text-gray-500">{search ? 'No tables match your search' : 'No tables found'}</p> : null}
              <p className="text-sm text-gray-600">{`${list.length} table(s) found`} · {`${selected} selected`}</p>
            </>
          )}
        </section>
      ) : null}

      {step === 'configure' && connection ? (
        <section className="space-y-3">
          <h3 className="font-semibold">Configure Data Sources</h3>
          <p className="text-sm text-gray-600">{`${pending.length} table(s) selected from ${connection.name}. Expand each card to preview data and configure columns.`}</p>
          {pending.map((p) => {
            const table = p.configuration.tableName as string;
            const info = list.find((t) => t.name === table);
            const pv = previews[table];
            const ic = p.configuration.importConfiguration;
            const update = (patch: Partial<DataSource>) =>
              setPending((all) => all.map((x) => (x.configuration.tableName === table ? { ...x, ...patch } : x)));
            return (
              <div key={table} className="rounded-lg border p-3" data-pending={table}>
                <div className="flex cursor-pointer items-center justify-between" onClick={() => {
                  if (open !== table) setInitials((m) => ({ ...m, [table]: ic ?? null }));
                  setOpen(open === table ? null : table);
                }}>
                  <div>
                    <div className="font-medium">{p.name}</div>
                    <div className="text-xs text-gray-500">{info?.tableType} · {table}{ic ? ` · ${ic.importedColumns} cols configured` : ''}</div>
                  </div>
                  <label className="flex items-center gap-1 text-sm" onClick={(e) => e.stopPropagation()}>
                    <input type="checkbox" checked={p.isActive} onChange={(e) => update({ isActive: e.target.checked })} />Active
                  </label>
                </div>
                {open === table ? (
                  <div className="mt-3 space-y-3">
                    <label className="block text-sm">
                      Data Source Name
                      <input aria-label={`Name of ${table}`} className="mt-1 w-full rounded border px-2 py-1" value={p.name} onChange={(e) => update({ name: e.target.value })} />
                    </label>
                    <Button variant="outline" disabled={pv?.loading} onClick={() => void preview(table, p)}>
                      {pv?.loading ? (<><Spinner size="sm" />Loading Preview...</>) : pv?.result ? 'Refresh Preview' : 'Preview Data'}
                    </Button>
                    {pv?.error ? <p className="text-sm text-red-600">{`Failed to preview: ${pv.error}`}</p> : null}
                    <ColumnConfiguration
                      extractionResult={pv?.result ?? null}
                      initialConfiguration={initials[table] ?? null}
                      onConfigurationChange={(c) =>
                        setPending((all) => all.map((x) => (x.configuration.tableName === table ? { ...x, configuration: { ...x.configuration, importConfiguration: c } } : x)))
                      }
                    />
                  </div>
                ) : null}
              </div>
            );
          })}
        </section>
      ) : null}

      <div className="flex justify-between border-t pt-3">
        {step === 'connection' ? <Button variant="outline" onClick={onCancel}>Cancel</Button> : <Button variant="outline" onClick={() => setStep(STEPS[at - 1][0])}>Back</Button>}
        {step === 'connection' ? <Button disabled={!connection} onClick={() => go('tables')}>Next: Select Tables</Button> : null}
        {step === 'tables' ? <Button disabled={selected === 0} onClick={() => go('configure')}>{`Next: Configure (${selected} selected)`}</Button> : null}
        {step === 'configure' ? (
          <Button disabled={creating || !canCreate(pending)} onClick={() => void create()}>
            {creating ? (<><Spinner size="sm" />Creating...</>) : createLabel(pending.length)}
          </Button>
        ) : null}
      </div>
    </div>
  );
}
