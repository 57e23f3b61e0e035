// The CSV import page: pick a folder, scan it for CSV files, review each
// file's table name, column types and delimiter, enter the SQL Server
// settings and import every file, following "csv-import-progress".
// Desktop host only; nothing here is stored.
import React, { useEffect, useState } from 'react';
import { AUTH_METHODS, CONNECTION_METHODS } from '@/components/connections/SqlConnectionForm';
import { Notices, useNotices } from '@/components/notices/Notices';
import { ProgressBar, percentText } from '@/components/notices/ProgressBar';
import { Button } from '@/components/ui/button';
import { CenteredSpinner } from '@/components/ui/spinner';
import type { ConnectionTestResult, DatabaseConfig } from '@/lib/connections/sql-connection';
import { LOOPBACK_HOST } from '@/lib/connections/sql-connection';
import {
  CsvFileInfo,
  DELIMITER_CHOICES,
  ImportProgress,
  ImportResult,
  canImport,
  count,
  defaultConnection,
  defaultOptions,
  detectionNote,
  fileSummary,
  filesStartOpen,
  importDoneText,
  importProblem,
  importRequest,
  portEntry,
  previewRowsEntry,
  shownDelimiter,
  typeCounts,
} from '@/lib/csv-import/csv-import';
import { DesktopBridge, isDesktopHost } from '@/lib/desktop-bridge';
import { useShellEvent } from '@/lib/events/use-shell-event';
import { errorText } from '@/lib/text';

const label = 'mb-1 block text-sm font-medium text-gray-700';
const field = 'w-full rounded-md border border-gray-300 px-3 py-2 text-sm';
const card = 'mb-6 rounded-lg border border-gray-200 bg-white p-6 shadow-sm';

const TYPE_COLOURS: Record<string, string> = {
  integer: 'bg-blue-100 text-blue-800',
  decimal: 'bg-indigo-100 text-indigo-800',
  number: 'bg-indigo-100 text-indigo-800',
  boolean: 'bg-purple-100 text-purple-800',
  date: 'bg-green-100 text-green-800',
  datetime: 'bg-emerald-100 text-emerald-800',
};
const typeColour = (t: string) => TYPE_COLOURS[t] ?? 'bg-gray-100 text-gray-800';

export function CsvImportPage() {
  // Decided after mounting: the pre-rendered page cannot know its host.
  const [host, setHost] = useState<boolean | null>(null);
  useEffect(() => setHost(isDesktopHost()), []);
  if (host === null) return <CenteredSpinner />;
  if (!host) {
    return (
      <div className="mx-auto max-w-2xl px-6 py-16">
        <div className="rounded-lg border border-amber-200 bg-amber-50 p-6 text-amber-900">
          <h1 className="mb-2 text-lg font-semibold">Desktop App Required</h1>
          <p>CSV import is only available in the desktop application.</p>
        </div>
      </div>
    );
  }
  return <CsvImport />;
}

function CsvImport() {
  const notices = useNotices();
  const [folder, setFolder] = useState('');
  const [files, setFiles] = useState<CsvFileInfo[]>([]);
  const [choices, setChoices] = useState<Record<string, string>>({});
  const [details, setDetails] = useState<Record<string, boolean>>({});
  const [listOpen, setListOpen] = useState(true);
  const [previewRows, setPreviewRows] = useState(100);
  const [connection, setConnection] = useState<DatabaseConfig>(defaultConnection);
  const [options, setOptions] = useState(defaultOptions);
  const [scanning, setScanning] = useState(false);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);

  useShellEvent<ImportProgress>('csv-import-progress', setProgress);

  const setConn = <K extends keyof DatabaseConfig>(k: K, v: DatabaseConfig[K]) => setConnection((c) => ({ ...c, [k]: v }));

  const chooseFolder = async () => {
    try {
      const path = await DesktopBridge.selectFolderDialog();
      if (!path) return;
      setFolder(path);
      setFiles([]);
      setResult(null);
      setProgress(null);
      notices.showSuccess('Folder selected successfully');
    } catch (e) {
      notices.showError({ message: 'Error selecting folder', details: errorText(e) });
    }
  };

  const scan = async () => {
    if (!folder) {
      notices.showError({ message: 'Please select a folder first' });
      return;
    }
    setScanning(true);
    notices.showSuccess('Scanning folder for CSV files...');
    try {
      const found = (await DesktopBridge.scanCsvFolder(folder, undefined, true, previewRows)) as unknown as CsvFileInfo[];
      setFiles(found);
      setListOpen(filesStartOpen(found.length));
      notices.showSuccess(`Found ${found.length} CSV file(s) in the selected folder`);
    } catch (e) {
      setFiles([]);
      notices.showError({ message: 'Error scanning folder', details: errorText(e) });
    } finally {
      setScanning(false);
    }
  };

  const testConnection = async () => {
    try {
      const r = (await DesktopBridge.testDatabaseConnection(connection as unknown as Record<string, unknown>)) as unknown as ConnectionTestResult;
      if (r.success) notices.showSuccess(`Database connection successful (${r.connection_time_ms}ms)`);
      else {
        // The cause is in error_details; "Connection failed" alone says too little.
        const why = [r.message, r.error_details].filter(Boolean).join(': ');
        notices.showError({ message: 'Database connection failed', details: why });
      }
    } catch (e) {
      notices.showError({ message: 'Error testing database connection', details: errorText(e) });
    }
  };

  const startImport = async () => {
    const problem = importProblem(folder, files, connection);
    if (problem) {
      notices.showError({ message: problem });
      return;
    }
    setImporting(true);
    setProgress(null);
    setResult(null);
    try {
      const request = importRequest(folder, connection, options, files, choices, previewRows);
      const r = (await DesktopBridge.importCsvToSqlServer(request as unknown as Record<string, unknown>)) as unknown as ImportResult;
      setResult(r);
      if (r.success) notices.showSuccess(importDoneText(r));
      else notices.showError({ message: 'Import failed', details: r.message });
    } catch (e) {
      notices.showError({ message: 'Error importing CSV files', details: errorText(e) });
    } finally {
      setImporting(false);
      setProgress(null);
    }
  };

  const sqlLogin = (connection.auth_method ?? 'sql') === 'sql';

  return (
    <div className="min-h-screen bg-gray-50">
      <main className="mx-auto max-w-5xl px-6 py-8">
        <h1 className="text-2xl font-bold text-gray-900">CSV to SQL Server Import</h1>
        <p className="mb-6 text-gray-600">
          Import CSV files from a folder into SQL Server tables. Tables will be created automatically based on CSV structure.
        </p>
        <Notices
          error={notices.error}
          success={notices.success}
          onDismissError={notices.dismissError}
          onDismissSuccess={notices.dismissSuccess}
        />

        <section className={card}>
          <h2 className="mb-4 text-lg font-semibold">1. Select CSV Folder</h2>
          <div className="mb-4 flex items-center gap-3">
            <Button variant="outline" onClick={chooseFolder} disabled={scanning || importing}>
              Select Folder
            </Button>
            {folder ? <span className="text-sm text-gray-700">{`Selected: ${folder}`}</span> : null}
          </div>
          <label className={label} htmlFor="csv-preview-rows">Preview Rows:</label>
          <input
            id="csv-preview-rows"
            type="number"
            min={1}
            max={10000}
            className={`${field} max-w-xs`}
            value={previewRows}
            onChange={(e) => setPreviewRows(previewRowsEntry(e.target.value))}
          />
          <p className="mt-1 text-xs text-gray-500">Number of rows to analyze for column types (default: 100)</p>
          <div className="mt-4">
            <Button onClick={scan} disabled={!folder || scanning}>
              {scanning ? 'Scanning...' : 'Scan for CSV Files'}
            </Button>
          </div>
        </section>

        {files.length > 0 ? (
          <section className={card}>
            <h2 className="mb-4 text-lg font-semibold">2. CSV Files Found</h2>
            <button type="button" className="mb-2 flex items-center gap-2 font-medium" onClick={() => setListOpen(!listOpen)}>
              <span>{listOpen ? '▼' : '▶'}</span>
              <span>CSV Files Found</span>
              <span className="text-gray-500">{`(${files.length} files)`}</span>
            </button>
            {listOpen ? (
              <div className="space-y-4">
                {files.map((f) => {
                  const note = detectionNote(f);
                  const open = !!details[f.file_path];
                  return (
                    <div key={f.file_path} className="rounded-md border border-gray-200 p-4" data-csv-file={f.file_path}>
                      <p className="font-medium">{f.file_name}</p>
                      <p className="text-sm text-gray-600">{fileSummary(f)}</p>
                      <div className="mt-2 flex flex-wrap items-center gap-2 text-sm">
                        <span>Delimiter:</span>
                        <select
                          aria-label={`Delimiter for ${f.file_name}`}
                          className="rounded-md border border-gray-300 px-2 py-1"
                          value={shownDelimiter(f, choices)}
                          onChange={(e) => setChoices((c) => ({ ...c, [f.file_path]: e.target.value }))}
                        >
                          {DELIMITER_CHOICES.map((d) => (
                            <option key={d.label} value={d.value}>{d.label}</option>
                          ))}
                        </select>
                        {note ? <span className="text-xs text-gray-500">{note}</span> : null}
                      </div>
                      <div className="mt-2 flex items-center gap-2 text-sm">
                        <span>Columns and Data Types:</span>
                        <Button variant="link" size="sm" onClick={() => setDetails((d) => ({ ...d, [f.file_path]: !open }))}>
                          {open ? 'Hide Details' : 'Show Details'}
                        </Button>
                      </div>
                      {open ? (
                        <ul className="mt-2 space-y-1 text-sm">
                          {f.columns.map((c, i) => (
                            <li key={`${c.name}-${i}`} className="flex items-center gap-2">
                              <span>{c.name}</span>
                              <span className={`rounded px-2 py-0.5 text-xs ${typeColour(c.type)}`}>{c.type}</span>
                              {c.nullable ? <span className="text-xs text-gray-500">nullable</span> : null}
                            </li>
                          ))}
                        </ul>
                      ) : null}
                      <div className="mt-2 flex flex-wrap gap-2">
                        {typeCounts(f.columns).map((t) => (
                          <span key={t.type} className={`rounded px-2 py-0.5 text-xs ${typeColour(t.type)}`}>{`${t.count} ${t.type}`}</span>
                        ))}
                      </div>
                    </div>
                  );
                })}
              </div>
            ) : null}
          </section>
        ) : null}

        <section className={card}>
          <h2 className="mb-4 text-lg font-semibold">3. Database Configuration</h2>
          <div className="grid gap-4 md:grid-cols-2">
            {connection.connection_method === 'named_pipes' ? (
              <div className="md:col-span-2">
                <label className={label} htmlFor="csv-pipe">Named Pipe Path *</label>
                <input id="csv-pipe" className={field} value={connection.named_pipe_path ?? ''} onChange={(e) => setConn('named_pipe_path', e.target.value)} />
              </div>
            ) : (
              <>
                <div>
                  <label className={label} htmlFor="csv-host">Host *</label>
                  <input id="csv-host" className={field} value={connection.host} placeholder={LOOPBACK_HOST} onChange={(e) => setConn('host', e.target.value)} />
                </div>
                <div>
                  <label className={label} htmlFor="csv-port">Port *</label>
                  <input id="csv-port" type="number" className={field} value={connection.port} placeholder="1433" onChange={(e) => setConn('port', portEntry(e.target.value))} />
                </div>
              </>
            )}
            <div>
              <label className={label} htmlFor="csv-database">Database *</label>
              <input id="csv-database" className={field} value={connection.database} placeholder="Database name" onChange={(e) => setConn('database', e.target.value)} />
            </div>
            <div>
              <label className={label} htmlFor="csv-auth">Authentication Method</label>
              <select id="csv-auth" className={field} value={connection.auth_method} onChange={(e) => setConn('auth_method', e.target.value)}>
                {AUTH_METHODS.map(([v, t]) => (
                  <option key={v} value={v}>{t}</option>
                ))}
              </select>
            </div>
            <div>
              <label className={label} htmlFor="csv-method">Connection Method</label>
              <select id="csv-method" className={field} value={connection.connection_method} onChange={(e) => setConn('connection_method', e.target.value)}>
                {CONNECTION_METHODS.map(([v, t]) => (
                  <option key={v} value={v}>{t}</option>
                ))}
              </select>
            </div>
            {sqlLogin ? (
              <>
                <div>
                  <label className={label} htmlFor="csv-user">Username *</label>
                  <input id="csv-user" className={field} value={connection.username} autoComplete="off" onChange={(e) => setConn('username', e.target.value)} />
                </div>
                <div>
                  <label className={label} htmlFor="csv-password">Password *</label>
                  <input id="csv-password" type="password" className={field} value={connection.password} autoComplete="new-password" onChange={(e) => setConn('password', e.target.value)} />
                </div>
              </>
            ) : null}
          </div>
          <div className="mt-4">
            <Button variant="outline" onClick={testConnection}>
              Test Connection
            </Button>
          </div>
        </section>

        <section className={card}>
          <h2 className="mb-4 text-lg font-semibold">4. Import Options</h2>
          <h3 className="mb-2 font-medium">Table Creation</h3>
          <label className="mb-2 flex items-center gap-2 text-sm">
            <input type="checkbox" checked={options.create_tables} onChange={(e) => setOptions((o) => ({ ...o, create_tables: e.target.checked }))} />
            Create tables automatically
          </label>
          <label className="mb-4 flex items-center gap-2 text-sm">
            <input type="checkbox" checked={options.overwrite_existing} onChange={(e) => setOptions((o) => ({ ...o, overwrite_existing: e.target.checked }))} />
            Overwrite existing tables
          </label>
          <label className={label} htmlFor="csv-prefix">Table Prefix (optional)</label>
          <input id="csv-prefix" className={`${field} max-w-xs`} value={options.table_prefix} placeholder="e.g., import_" onChange={(e) => setOptions((o) => ({ ...o, table_prefix: e.target.value }))} />
        </section>

        <section className={card}>
          <h2 className="mb-4 text-lg font-semibold">5. Start Import</h2>
          <Button onClick={startImport} disabled={!canImport(folder, files, importing, connection)}>
            {importing ? 'Importing...' : `Import ${files.length} CSV File(s)`}
          </Button>
        </section>

        {progress ? (
          <section className={card}>
            <h2 className="mb-2 text-lg font-semibold">Import Progress</h2>
            <div className="flex justify-between text-sm">
              <span>{`Current File: ${progress.current_file}`}</span>
              <span>{percentText(progress.percentage)}</span>
            </div>
            <ProgressBar percent={progress.percentage} />
            <div className="mt-3 grid grid-cols-4 gap-2 text-sm">
              <div><span className="text-gray-500">Files:</span> {`${progress.files_processed ?? 0} / ${progress.total_files ?? 0}`}</div>
              <div><span className="text-gray-500">Loaded:</span> {count(progress.rows_loaded)}</div>
              <div><span className="text-gray-500">Converted:</span> {count(progress.rows_converted)}</div>
              <div><span className="text-gray-500">Imported:</span> {count(progress.rows_imported)}</div>
            </div>
          </section>
        ) : null}

        {result ? (
          <section className={card}>
            <h2 className="mb-2 text-lg font-semibold">Import Results</h2>
            <p className={result.success ? 'font-medium text-green-700' : 'font-medium text-red-700'}>
              {result.success ? 'Import Successful!' : 'Import Failed'}
            </p>
            <p className="text-sm text-gray-700">{result.message}</p>
            {result.success ? (
              <div className="mt-2 grid grid-cols-3 gap-2 text-sm">
                <div><span className="text-gray-500">Files Processed:</span> {result.files_processed}</div>
                <div><span className="text-gray-500">Rows Imported:</span> {result.total_rows_imported}</div>
                <div><span className="text-gray-500">Tables Created:</span> {result.tables_created.length}</div>
              </div>
            ) : null}
            {result.tables_created.length > 0 ? (
              <div className="mt-3">
                <p className="text-sm font-medium">Tables Created:</p>
                <div className="mt-1 flex flex-wrap gap-2">
                  {result.tables_created.map((t) => (
                    <span key={t} className="rounded bg-gray-100 px-2 py-0.5 text-xs">{t}</span>
                  ))}
                </div>
              </div>
            ) : null}
            {result.errors.length > 0 ? (
              <div className="mt-3">
                <p className="text-sm font-medium text-red-700">Errors:</p>
                {result.errors.map((e, i) => (
                  <p key={i} className="text-sm text-red-700">{e}</p>
                ))}
              </div>
            ) : null}
          </section>
        ) : null}
      </main>
    </div>
  );
}
