// The form for a new or an edited saved connection: its fields, a test
// through test_database_connection, and saving, which needs a name and a
// successful last test.
import React, { useState } from 'react';
import { Notices, useNotices } from '@/components/notices/Notices';
import { Button } from '@/components/ui/button';
import {
  AuthMethod,
  ConnectionMethod,
  ConnectionTestResult,
  DbType,
  LOOPBACK_HOST,
  SqlConnection,
  SqlConnectionValues,
  SslMode,
  failedTest,
  formFor,
  numberEntry,
  saveProblem,
  savedValues,
  testProblem,
  testRequest,
  withDbType,
} from '@/lib/connections/sql-connection';
import { DesktopBridge, isDesktopHost } from '@/lib/desktop-bridge';
import { errorText } from '@/lib/text';

const label = 'mb-1 block text-sm font-medium text-gray-700';
const field = 'w-full rounded-md border border-gray-300 px-3 py-2 text-sm';
const SIMULATED_TEST_MS = 2000;

const DB_TYPES: [DbType, string][] = [
  ['postgresql', 'PostgreSQL'],
  ['mysql', 'MySQL'],
  ['sqlserver', 'SQL Server'],
  ['oracle', 'Oracle'],
  ['sqlite', 'SQLite'],
];

export const AUTH_METHODS: [AuthMethod, string][] = [
  ['sql', 'SQL Server Authentication'],
  ['windows', 'Windows Authentication'],
  ['integrated', 'Integrated Security'],
];

export const CONNECTION_METHODS: [ConnectionMethod, string][] = [
  ['tcp', 'TCP/IP'],
  ['named_pipes', 'Named Pipes'],
];

// The test outside the desktop host: a simulated success, so the form can
// be tried in a browser.
async function runTest(form: SqlConnectionValues): Promise<ConnectionTestResult> {
  if (!isDesktopHost()) {
    await new Promise((r) => setTimeout(r, SIMULATED_TEST_MS));
    return { success: true, message: 'Simulated connection', connection_time_ms: 1500 };
  }
  try {
    return (await DesktopBridge.testDatabaseConnection(
      testRequest(form) as unknown as Record<string, unknown>,
    )) as unknown as ConnectionTestResult;
  } catch (e) {
    return failedTest(errorText(e));
  }
}

export function SqlConnectionForm({
  connection,
  onSave,
  onCancel,
}: {
  connection?: SqlConnection | null;
  onSave: (values: SqlConnectionValues) => boolean | Promise<boolean>;
  onCancel: () => void;
}) {
  const [form, setForm] = useState<SqlConnectionValues>(() => formFor(connection));
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [lastTest, setLastTest] = useState<ConnectionTestResult | null>(null);
  const notices = useNotices();

  const set = <K extends keyof SqlConnectionValues>(key: K, value: SqlConnectionValues[K]) =>
    setForm((f) => ({ ...f, [key]: value }));

  const test = async () => {
    const problem = testProblem(form);
    if (problem) {
      notices.showError({ message: problem });
      return;
    }
    setTesting(true);
    try {
      const result = await runTest(form);
      setLastTest(result);
      if (result.success) notices.showSuccess(`Database connection successful! (${result.connection_time_ms}ms)`);
    } finally {
      setTesting(false);
    }
  };

  const save = async () => {
    const problem = saveProblem(form, lastTest);
    if (problem) {
      notices.showError({ message: problem });
      return;
    }
    setSaving(true);
    try {
      if (!(await onSave(savedValues(form, new Date())))) notices.showError({ message: 'Failed to save connection' });
    } catch (e) {
      notices.showError({ message: 'Failed to save connection', details: errorText(e) });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="rounded-lg border border-gray-200 bg-white p-6 shadow-sm">
      <Notices
        error={notices.error}
        success={notices.success}
        onDismissError={notices.dismissError}
        onDismissSuccess={notices.dismissSuccess}
      />
      <h2 className="mb-4 text-lg font-semibold">Connection Details</h2>
      <div className="mb-6 grid gap-4 md:grid-cols-2">
        <div>
          <label className={label} htmlFor="conn-name">Connection Name *</label>
          <input id="conn-name" className={field} value={form.name} placeholder="e.g. Production HR Database" onChange={(e) => set('name', e.target.value)} />
        </div>
        <div>
          <label className={label} htmlFor="conn-type">Database Type</label>
          <select id="conn-type" className={field} value={form.dbType} onChange={(e) => setForm((f) => withDbType(f, e.target.value as DbType))}>
            {DB_TYPES.map(([v, t]) => (
              <option key={v} value={v}>{t}</option>
            ))}
          </select>
        </div>
      </div>

      <h2 className="mb-4 text-lg font-semibold">Connection Configuration</h2>
      <label className="mb-4 flex items-center gap-2 text-sm">
        <input type="checkbox" checked={form.useConnectionString} onChange={(e) => set('useConnectionString', e.target.checked)} />
        Use connection string
      </label>
      <div className="mb-4 grid gap-4 md:grid-cols-2">
        {form.useConnectionString ? (
          <div className="md:col-span-2">
            <label className={label} htmlFor="conn-string">Connection String *</label>
            <textarea id="conn-string" rows={3} className={field} value={form.connectionString ?? ''} placeholder="Enter your database connection string" onChange={(e) => set('connectionString', e.target.value)} />
          </div>
        ) : form.connection_method === 'named_pipes' ? (
          <div className="md:col-span-2">
            <label className={label} htmlFor="conn-pipe">Named Pipe Path *</label>
            <input id="conn-pipe" className={field} value={form.named_pipe_path ?? ''} placeholder={'\\\\.\\pipe\\MSSQL$SQLEXPRESS\\sql\\query'} onChange={(e) => set('named_pipe_path', e.target.value)} />
          </div>
        ) : (
          <>
            <div>
              <label className={label} htmlFor="conn-host">Host *</label>
              <input id="conn-host" className={field} value={form.host} placeholder={LOOPBACK_HOST} onChange={(e) => set('host', e.target.value)} />
            </div>
            <div>
              <label className={label} htmlFor="conn-port">Port *</label>
              <input id="conn-port" type="number" className={field} value={form.port} onChange={(e) => set('port', numberEntry(e.target.value, 5432))} />
            </div>
          </>
        )}
        {/* The database name is checked before every test, so it shows with a connection string too. */}
        <div>
          <label className={label} htmlFor="conn-database">Database *</label>
          <input id="conn-database" className={field} value={form.database} placeholder="database_name" onChange={(e) => set('database', e.target.value)} />
        </div>
        <div>
          <label className={label} htmlFor="conn-auth">Authentication Method</label>
          <select id="conn-auth" className={field} value={form.auth_method} onChange={(e) => set('auth_method', e.target.value as AuthMethod)}>
            {AUTH_METHODS.map(([v, t]) => (
              <option key={v} value={v}>{t}</option>
            ))}
          </select>
        </div>
        <div>
          <label className={label} htmlFor="conn-method">Connection Method</label>
          <select id="conn-method" className={field} value={form.connection_method} onChange={(e) => set('connection_method', e.target.value as ConnectionMethod)}>
            {CONNECTION_METHODS.map(([v, t]) => (
              <option key={v} value={v}>{t}</option>
            ))}
          </select>
        </div>
        {form.auth_method === 'sql' ? (
          <>
            <div>
              <label className={label} htmlFor="conn-user">Username *</label>
              <input id="conn-user" className={field} value={form.username} autoComplete="off" onChange={(e) => set('username', e.target.value)} />
            </div>
            <div>
              <label className={label} htmlFor="conn-password">Password *</label>
              <input id="conn-password" type="password" className={field} value={form.password} autoComplete="new-password" onChange={(e) => set('password', e.target.value)} />
            </div>
          </>
        ) : null}
      </div>
      <div className="mb-4 grid gap-4 md:grid-cols-3">
        <div>
          <label className={label} htmlFor="conn-schema">Schema</label>
          <input id="conn-schema" className={field} value={form.schema ?? ''} placeholder="dbo" onChange={(e) => set('schema', e.target.value)} />
        </div>
        <div>
          <label className={label} htmlFor="conn-ssl">SSL Mode</label>
          <select id="conn-ssl" className={field} value={form.sslMode ?? ''} onChange={(e) => set('sslMode', e.target.value as SslMode)}>
            <option value="disable">Disable</option>
            <option value="prefer">Prefer</option>
            <option value="require">Require</option>
          </select>
        </div>
        <div>
          <label className={label} htmlFor="conn-timeout">Timeout (seconds)</label>
          <input id="conn-timeout" type="number" min={1} className={field} value={form.connectionTimeout ?? 30} onChange={(e) => set('connectionTimeout', numberEntry(e.target.value, 30))} />
        </div>
      </div>
      {form.dbType === 'sqlserver' ? (
        <div className="mb-4">
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={!!form.trustServerCertificate} onChange={(e) => set('trustServerCertificate', e.target.checked)} />
            Trust server certificate
          </label>
          <p className="mt-1 text-xs text-gray-500">
            Skips TLS certificate validation. Leave off unless connecting to a SQL Server with a self-signed certificate — enabling it weakens protection against man-in-the-middle attacks.
          </p>
        </div>
      ) : null}

      <div className="flex flex-wrap items-center justify-between gap-4 border-t border-gray-200 pt-4">
        <div className="flex items-center gap-3">
          <Button variant="outline" onClick={test} disabled={testing}>
            {testing ? 'Testing...' : 'Test Connection'}
          </Button>
          {lastTest ? (
            lastTest.success ? (
              <span className="rounded-full bg-green-100 px-3 py-1 text-sm text-green-800" data-test-pill="passed">
                {`Connected (${lastTest.connection_time_ms}ms)`}
              </span>
            ) : (
              <span className="rounded-full bg-red-100 px-3 py-1 text-sm text-red-800" data-test-pill="failed">
                Connection Failed{' '}
                <span className="cursor-help font-bold" title={lastTest.error_details ?? ''}>?</span>
              </span>
            )
          ) : null}
        </div>
        <div className="flex gap-2">
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button onClick={save} disabled={saving || !lastTest?.success || !form.name}>
            {saving ? 'Saving...' : 'Save Connection'}
          </Button>
        </div>
      </div>
    </div>
  );
}
