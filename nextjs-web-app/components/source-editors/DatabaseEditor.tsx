// The database source editor: linked to a saved SQL connection or with its
// own settings, the connection test, the table list, a table or query
// preview through the native commands and the column configuration.
import React from 'react';
import { ColumnConfiguration } from '@/components/column-config/ColumnConfiguration';
import { Notices } from '@/components/notices/Notices';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/ui/spinner';
import type { ExtractionResult } from '@/lib/column-config/column-config';
import { ConnectionTestResult, DbType, failedTest } from '@/lib/connections/sql-connection';
import { useSqlConnections } from '@/lib/connections/useSqlConnections';
import type { ImportConfiguration } from '@/lib/datasets/types';
import { DesktopBridge, isDesktopHost } from '@/lib/desktop-bridge';
import { errorText } from '@/lib/text';
import {
  DB_TYPES,
  DatabaseForm,
  databaseConfigFor,
  databaseExtraction,
  databaseForm,
  databaseSource,
  inlineTestProblem,
  numberField,
  previewProblem,
  withDatabaseType,
} from '@/lib/source-editors/source-editors';
import { Check, EditorProps, Field, SAMPLE, Section, inputClass, useSaveTrigger } from './editor-parts';
import { useLoggedNotices } from './ExcelEditor';

type Status = 'none' | 'linked' | 'ok' | 'failed';

export function DatabaseEditor({ source, saveTrigger, onSave }: EditorProps) {
  const { connections, isLoading } = useSqlConnections();
  if (isLoading) return <Spinner />;
  return <DatabaseEditorForm source={source} saveTrigger={saveTrigger} onSave={onSave} connections={connections} />;
}

function DatabaseEditorForm({
  source,
  saveTrigger,
  onSave,
  connections,
}: EditorProps & { connections: ReturnType<typeof useSqlConnections>['connections'] }) {
  const [form, setForm] = React.useState<DatabaseForm>(() => databaseForm(source, connections));
  const linked = form.connectionId !== '';
  const [importConfig, setImportConfig] = React.useState<ImportConfiguration | null>(
    source.configuration.importConfiguration ?? null,
  );
  const [status, setStatus] = React.useState<Status>(linked ? 'linked' : 'none');
  const [test, setTest] = React.useState<ConnectionTestResult | null>(null);
  const [testing, setTesting] = React.useState(false);
  const [tables, setTables] = React.useState<string[] | null>(null);
  const [busy, setBusy] = React.useState(false);
  const [preview, setPreview] = React.useState<ExtractionResult | null>(null);
  const notices = useLoggedNotices();
  const connected = status !== 'none' && status !== 'failed';

  useSaveTrigger(saveTrigger, () => databaseSource(source, form, importConfig), onSave);
  const set = (patch: Partial<DatabaseForm>) => setForm((f) => ({ ...f, ...patch }));
  const config = () => databaseConfigFor(form, connections) as unknown as Record<string, unknown>;

  const testConnection = async () => {
    if (!linked) {
      const problem = inlineTestProblem(form);
      if (problem) {
        notices.showError({ message: problem });
        return;
      }
    }
    setTesting(true);
    let result: ConnectionTestResult;
    try {
      result = (await DesktopBridge.testDatabaseConnection(config())) as unknown as ConnectionTestResult;
    } catch (e) {
      result = failedTest(errorText(e));
    }
    setTest(result);
    setTesting(false);
    if (result.success) {
      setStatus('ok');
      setTables(null);
      notices.showSuccess(`Connection successful! (${result.connection_time_ms}ms)`);
    } else {
      setStatus('failed');
    }
  };

  const loadTables = async () => {
    if (!connected) {
      notices.showError({ message: 'Please test the connection first' });
      return;
    }
    setBusy(true);
    try {
      if (!isDesktopHost()) {
        setTables(SAMPLE.tables);
        notices.showSuccess('Browser mode: sample table names are shown; reading databases needs the desktop application');
        return;
      }
      const result = await DesktopBridge.loadDatabaseTables(config());
      if (result.success !== true) {
        notices.showError({ message: 'Failed to load tables', details: String(result.error_details ?? 'Unknown error') });
        return;
      }
      const names = (Array.isArray(result.tables) ? result.tables : [])
        .map((t: unknown) => (typeof t === 'string' ? t : String((t as { name?: unknown })?.name ?? '')))
        .filter((n) => n !== '');
      setTables(names);
      if (names.length === 0) notices.showError({ message: 'No tables found in the database or schema' });
      else notices.showSuccess(`Found ${names.length} tables`);
    } catch {
      notices.showError({ message: 'Failed to load tables from database' });
    } finally {
      setBusy(false);
    }
  };

  const previewData = async () => {
    const problem = previewProblem(form, connected);
    if (problem) {
      notices.showError({ message: problem });
      return;
    }
    setBusy(true);
    let result: Record<string, unknown>;
    try {
      if (!isDesktopHost()) {
        result = { success: true, data: { columns: SAMPLE.tableColumns, rows: SAMPLE.rows, total_rows: SAMPLE.rows.length } };
      } else {
        result = await DesktopBridge.previewDatabaseData(config(), {
          ...(form.useCustomQuery ? { query: form.query } : { tableName: form.tableName }),
          previewRows: 10,
        });
      }
    } catch (e) {
      result = { success: false, error_details: errorText(e) };
    }
    setBusy(false);
    if (result.success === true) {
      setPreview(databaseExtraction(result, source));
      notices.showSuccess('Data preview loaded successfully');
    } else {
      setPreview(null);
      notices.showError({ message: 'Failed to preview data', details: String(result.error_details ?? 'Unknown error') });
    }
  };

  const chosen = connections.find((c) => c.id === form.connectionId);
  const statusText =
    status === 'ok' && test && test.connection_time_ms > 0
      ? `Connected (${test.connection_time_ms}ms)`
      : status === 'linked' || status === 'ok'
        ? 'Connection linked'
        : status === 'failed'
          ? 'Connection failed'
          : '';

  return (
    <div className="space-y-4">
      <Notices error={notices.error} success={notices.success} onDismissError={notices.dismissError} onDismissSuccess={notices.dismissSuccess} />
      <Section title="Basic Information">
        <Field id="db-name" label="Data Source Name *">
          <input id="db-name" className={inputClass} placeholder="Enter a descriptive name" value={form.name} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <Check id="db-active" label="Active" checked={form.isActive} onChange={(v) => set({ isActive: v })} />
      </Section>

      {linked ? (
        <Section title="SQL Connection">
          <Field id="db-connection" label="Active Connection">
            <select
              id="db-connection"
              className={inputClass}
              value={form.connectionId}
              onChange={(e) => {
                set({ connectionId: e.target.value });
                setStatus(connections.some((c) => c.id === e.target.value) ? 'linked' : 'none');
                setTables(null);
                setPreview(null);
                if (connections.some((c) => c.id === e.target.value)) notices.showSuccess('Linked connection');
              }}
            >
              {connections.map((c) => (
                <option key={c.id} value={c.id}>{`${c.name} (${c.dbType} - ${c.host}:${c.port}/${c.database})`}</option>
              ))}
            </select>
          </Field>
          {chosen ? (
            <dl className="grid grid-cols-2 gap-1 text-sm">
              <dt>Type</dt><dd>{chosen.dbType}</dd>
              <dt>Host</dt><dd>{`${chosen.host}:${chosen.port}`}</dd>
              <dt>Database</dt><dd>{chosen.database}</dd>
              {chosen.schema ? (<><dt>Schema</dt><dd>{chosen.schema}</dd></>) : null}
            </dl>
          ) : null}
          <div className="flex items-center gap-3">
            <Button variant="outline" disabled={testing} onClick={() => void testConnection()}>{testing ? 'Testing...' : 'Test Connection'}</Button>
            <span data-testid="connection-status">{statusText}</span>
          </div>
        </Section>
      ) : (
        <InlineSection form={form} set={set} setForm={setForm} />
      )}

      {!linked ? (
        <div className="flex items-center gap-3">
          <Button variant="outline" disabled={testing} onClick={() => void testConnection()}>{testing ? 'Testing...' : 'Test Connection'}</Button>
          {test ? (
            <span data-testid="connection-status" className={test.success ? 'text-green-700' : 'text-red-700'}>
              {test.success ? `Connected (${test.connection_time_ms}ms)` : 'Connection Failed'}
              {!test.success ? <span className="ml-1 cursor-help" title={test.error_details ?? ''}>?</span> : null}
            </span>
          ) : null}
        </div>
      ) : null}

      <Section title="Data Source Configuration">
        <Check id="db-custom-query" label="Use custom SQL query" checked={form.useCustomQuery} onChange={(v) => set({ useCustomQuery: v })} />
        {form.useCustomQuery ? (
          <Field id="db-query" label="SQL Query *">
            <textarea id="db-query" rows={6} className={inputClass} placeholder="SELECT * FROM your_table WHERE condition = 'value'" value={form.query} onChange={(e) => set({ query: e.target.value })} />
          </Field>
        ) : (
          <Field id="db-table" label="Table Name *">
            <div className="flex gap-2">
              {tables ? (
                <select id="db-table" className={inputClass} value={form.tableName} onChange={(e) => set({ tableName: e.target.value })}>
                  <option value="">Select a table...</option>
                  {tables.map((t) => <option key={t} value={t}>{t}</option>)}
                </select>
              ) : (
                <input id="db-table" className={inputClass} placeholder="table_name" value={form.tableName} onChange={(e) => set({ tableName: e.target.value })} />
              )}
              <Button variant="outline" disabled={!connected || busy} onClick={() => void loadTables()}>Load Tables</Button>
            </div>
          </Field>
        )}
        <Button disabled={!connected || busy} onClick={() => void previewData()}>Preview Data</Button>
        {tables && !form.useCustomQuery ? <p className="text-sm text-gray-600">{`Found ${tables.length} table(s) in the database`}</p> : null}
      </Section>

      <ColumnConfiguration
        extractionResult={preview}
        initialConfiguration={source.configuration.importConfiguration ?? null}
        onConfigurationChange={setImportConfig}
      />
    </div>
  );
}

function InlineSection({
  form,
  set,
  setForm,
}: {
  form: DatabaseForm;
  set: (p: Partial<DatabaseForm>) => void;
  setForm: React.Dispatch<React.SetStateAction<DatabaseForm>>;
}) {
  const tcp = form.connection_method !== 'named_pipes';
  return (
    <Section title="Connection Configuration">
      <Field id="db-type" label="Database Type">
        <select id="db-type" className={inputClass} value={form.dbType} onChange={(e) => setForm((f) => withDatabaseType(f, e.target.value as DbType))}>
          {DB_TYPES.map(([label, value]) => <option key={value} value={value}>{label}</option>)}
        </select>
      </Field>
      <Check id="db-use-cs" label="Use connection string" checked={form.useConnectionString} onChange={(v) => set({ useConnectionString: v })} />
      {form.useConnectionString ? (
        <Field id="db-cs" label="Connection String *">
          <textarea id="db-cs" rows={3} className={inputClass} placeholder="Enter your database connection string" value={form.connectionString} onChange={(e) => set({ connectionString: e.target.value })} />
        </Field>
      ) : (
        <div className="grid grid-cols-2 gap-3">
          {tcp ? (
            <>
              <Field id="db-host" label="Host *">
                <input id="db-host" className={inputClass} value={form.host} onChange={(e) => set({ host: e.target.value })} />
              </Field>
              <Field id="db-port" label="Port *">
                <input id="db-port" type="number" className={inputClass} value={form.port} onChange={(e) => set({ port: numberField(e.target.value, Number.MIN_SAFE_INTEGER, 5432) })} />
              </Field>
            </>
          ) : (
            <Field id="db-pipe" label="Named Pipe Path *">
              <input id="db-pipe" className={inputClass} value={form.named_pipe_path} onChange={(e) => set({ named_pipe_path: e.target.value })} />
            </Field>
          )}
          <Field id="db-database" label="Database *">
            <input id="db-database" className={inputClass} value={form.database} onChange={(e) => set({ database: e.target.value })} />
          </Field>
          <Field id="db-auth" label="Authentication Method">
            <select id="db-auth" className={inputClass} value={form.auth_method} onChange={(e) => set({ auth_method: e.target.value })}>
              <option value="sql">SQL Server Authentication</option>
              <option value="windows">Windows Authentication</option>
              <option value="integrated">Integrated Security</option>
            </select>
          </Field>
          <Field id="db-method" label="Connection Method">
            <select id="db-method" className={inputClass} value={form.connection_method} onChange={(e) => set({ connection_method: e.target.value })}>
              <option value="tcp">TCP/IP</option>
              <option value="named_pipes">Named Pipes</option>
            </select>
          </Field>
          {form.auth_method === 'sql' ? (
            <>
              <Field id="db-user" label="Username *">
                <input id="db-user" className={inputClass} value={form.username} onChange={(e) => set({ username: e.target.value })} />
              </Field>
              <Field id="db-password" label="Password *">
                <input id="db-password" type="password" className={inputClass} value={form.password} onChange={(e) => set({ password: e.target.value })} />
              </Field>
            </>
          ) : null}
          <Field id="db-schema" label="Schema">
            <input id="db-schema" className={inputClass} placeholder="public" value={form.schema} onChange={(e) => set({ schema: e.target.value })} />
          </Field>
          <Field id="db-ssl" label="SSL Mode">
            <select id="db-ssl" className={inputClass} value={form.sslMode} onChange={(e) => set({ sslMode: e.target.value })}>
              <option value="disable">Disable</option>
              <option value="prefer">Prefer</option>
              <option value="require">Require</option>
            </select>
          </Field>
          <Field id="db-timeout" label="Timeout (seconds)">
            <input id="db-timeout" type="number" min={1} className={inputClass} value={form.connectionTimeout} onChange={(e) => set({ connectionTimeout: numberField(e.target.value, 1, 30) })} />
          </Field>
        </div>
      )}
    </Section>
  );
}
