// The decrypt screen: pick an exported CSV file, the dataset it came from,
// the password and the columns, and have decrypt_csv write a readable copy
// into a "decrypted" folder, following its "decrypt-progress" events.
// Shown to a signed-in user only.
import React, { useState } from 'react';
import { useAuth } from '@/components/auth/AuthProvider';
import { withAuth } from '@/components/auth/withAuth';
import { Notices, useNotices } from '@/components/notices/Notices';
import { ProgressBar, percentText } from '@/components/notices/ProgressBar';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/ui/spinner';
import { forceSignOut } from '@/lib/auth/force-sign-out';
import { signInSource } from '@/lib/auth/sign-in-source';
import { useDataSets } from '@/lib/datasets/useDataSets';
import {
  DELIMITERS,
  DecryptColumn,
  DecryptCsvConfig,
  DecryptProgress,
  DecryptResult,
  allSelected,
  analyzeFile,
  checkDecryption,
  columnsHeading,
  datasetOptionLabel,
  datasetsForClient,
  decryptButtonText,
  runDecryption,
  toggleAll,
} from '@/lib/decrypt/decrypt-run';
import { DesktopBridge } from '@/lib/desktop-bridge';
import { useShellEvent } from '@/lib/events/use-shell-event';
import { errorText } from '@/lib/text';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';

const label = 'mb-1 block text-sm font-medium text-gray-700';
const field = 'w-full rounded-md border border-gray-300 px-3 py-2 text-sm disabled:bg-gray-100';
const card = 'mb-6 rounded-lg border border-gray-200 bg-white p-6 shadow-sm';

export const DecryptScreen = withAuth(DecryptForm);

function DecryptForm() {
  const { selectedClient } = useAuth();
  const { navigate } = useSpaRouter();
  const { dataSets } = useDataSets();
  const notices = useNotices();
  const [inputPath, setInputPath] = useState('');
  const [outputFolder, setOutputFolder] = useState('');
  const [datasetId, setDatasetId] = useState('');
  const [password, setPassword] = useState('');
  const [delimiter, setDelimiter] = useState(',');
  const [hasHeaders, setHasHeaders] = useState(true);
  const [columns, setColumns] = useState<DecryptColumn[]>([]);
  const [analyzing, setAnalyzing] = useState(false);
  const [decrypting, setDecrypting] = useState(false);
  const [progress, setProgress] = useState<DecryptProgress | null>(null);
  const [result, setResult] = useState<DecryptResult | null>(null);

  useShellEvent<DecryptProgress>('decrypt-progress', setProgress);

  const offered = datasetsForClient(dataSets, selectedClient);
  const busy = analyzing || decrypting;

  const chooseInput = async () => {
    try {
      const path = await DesktopBridge.openFileDialog();
      if (!path) return;
      setInputPath(path);
      setColumns([]);
      setResult(null);
      setProgress(null);
      notices.showSuccess('File selected successfully');
    } catch (e) {
      notices.showError({ message: 'Error selecting file', details: errorText(e) });
    }
  };

  const chooseOutput = async () => {
    try {
      const path = await DesktopBridge.selectFolderDialog();
      if (!path) return;
      setOutputFolder(path);
      notices.showSuccess('Output folder selected');
    } catch (e) {
      notices.showError({ message: 'Error selecting output folder', details: errorText(e) });
    }
  };

  const analyze = async () => {
    setAnalyzing(true);
    try {
      const outcome = await analyzeFile(inputPath, delimiter, hasHeaders, {
        validateCsvFile: (p, d) => DesktopBridge.validateCsvFile(p, d),
        previewCsvData: (p, o) => DesktopBridge.previewCsvData(p, o),
      });
      if ('error' in outcome) notices.showError(outcome.error);
      else {
        setColumns(outcome.columns);
        notices.showSuccess(outcome.success);
      }
    } finally {
      setAnalyzing(false);
    }
  };

  const decrypt = async () => {
    const form = { inputPath, outputFolder, datasetId, password, delimiter, hasHeaders, columns };
    const problem = checkDecryption(form, dataSets);
    if (problem) {
      notices.showError(problem);
      return;
    }
    const dataset = dataSets.find((d) => d.id === datasetId)!;
    setDecrypting(true);
    notices.clear();
    setResult(null);
    try {
      const outcome = await runDecryption(form, dataset, selectedClient, {
        decryptCsv: (config: DecryptCsvConfig) =>
          DesktopBridge.decryptCsv(config as unknown as Record<string, unknown>) as unknown as Promise<DecryptResult>,
        getIdToken: () => signInSource().getIdToken(),
      });
      if ('result' in outcome) setResult(outcome.result);
      if (outcome.error) notices.showError(outcome.error);
      else if ('success' in outcome && outcome.success) notices.showSuccess(outcome.success);
    } finally {
      setDecrypting(false);
    }
  };

  const signOut = async () => {
    await forceSignOut();
    navigate('/auth/login');
  };

  return (
    <div className="min-h-screen bg-gray-50">
      <header className="flex items-center justify-between border-b border-gray-200 bg-white px-6 py-4">
        <div className="flex items-center gap-3">
          <Button variant="ghost" size="icon" title="Back to home" aria-label="Back to home" onClick={() => navigate('/')}>
            ←
          </Button>
          <h1 className="text-xl font-semibold text-gray-900">CSV Decryption</h1>
        </div>
        <Button variant="outline" onClick={signOut}>
          Sign Out
        </Button>
      </header>
      <main className="mx-auto max-w-4xl px-6 py-8">
        <Notices
          error={notices.error}
          success={notices.success}
          onDismissError={notices.dismissError}
          onDismissSuccess={notices.dismissSuccess}
        />

        <section className={card}>
          <label className={label} htmlFor="decrypt-input">Input CSV File</label>
          <div className="mb-4 flex gap-2">
            <input id="decrypt-input" className={field} readOnly value={inputPath} placeholder="No file selected" disabled={decrypting} />
            <Button variant="outline" onClick={chooseInput} disabled={busy}>
              Browse
            </Button>
          </div>
          <label className={label} htmlFor="decrypt-output">Output Folder (optional - defaults to input folder)</label>
          <div className="flex gap-2">
            <input id="decrypt-output" className={field} readOnly value={outputFolder} placeholder="Same as input file location" disabled={decrypting} />
            <Button variant="outline" onClick={chooseOutput} disabled={busy}>
              Browse
            </Button>
          </div>
          <p className="mt-1 text-xs text-gray-500">Output will be saved in a &quot;decrypted&quot; subfolder</p>
        </section>

        <section className={card}>
          <h2 className="mb-4 text-lg font-semibold">Decryption Settings</h2>
          <label className={label} htmlFor="decrypt-dataset">Source Dataset *</label>
          <select id="decrypt-dataset" className={field} value={datasetId} onChange={(e) => setDatasetId(e.target.value)} disabled={decrypting}>
            <option value="">Select the dataset this file was exported from...</option>
            {offered.map((d) => (
              <option key={d.id} value={d.id} disabled={!d.encryptedDataKey}>
                {datasetOptionLabel(d)}
              </option>
            ))}
          </select>
          <p className="mt-1 text-xs text-gray-500">
            {'Showing datasets for the current client' +
              (selectedClient ? ` (${selectedClient})` : '') +
              ' only — pick the exact dataset this file was exported from. A key from a different client or dataset will fail to decrypt.'}
          </p>
          {offered.length === 0 ? (
            <p className="mt-1 text-xs text-amber-700">
              No datasets found for this client. If the file was exported under a different client, switch to that client first.
            </p>
          ) : null}
          <label className={`${label} mt-4`} htmlFor="decrypt-password">Password (if used during encryption)</label>
          <input
            id="decrypt-password"
            type="password"
            className={field}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            placeholder="Leave blank if no password was used"
            disabled={decrypting}
          />
        </section>

        <section className={card}>
          <h2 className="mb-4 text-lg font-semibold">CSV Options</h2>
          <label className={label} htmlFor="decrypt-delimiter">Delimiter</label>
          <select id="decrypt-delimiter" className={field} value={delimiter} onChange={(e) => setDelimiter(e.target.value)} disabled={decrypting}>
            {DELIMITERS.map((d) => (
              <option key={d.label} value={d.value}>
                {d.label}
              </option>
            ))}
          </select>
          <label className="mt-4 flex items-center gap-2 text-sm">
            <input type="checkbox" checked={hasHeaders} onChange={(e) => setHasHeaders(e.target.checked)} disabled={decrypting} />
            File has headers
          </label>
          <div className="mt-4">
            <Button onClick={analyze} disabled={!inputPath || busy}>
              {analyzing ? 'Analyzing...' : 'Analyze File'}
            </Button>
          </div>
        </section>

        {columns.length > 0 ? (
          <section className={card}>
            <div className="mb-4 flex items-center justify-between">
              <h2 className="text-lg font-semibold">{columnsHeading(columns)}</h2>
              <Button variant="outline" size="sm" onClick={() => setColumns(toggleAll(columns))} disabled={decrypting}>
                {allSelected(columns) ? 'Deselect All' : 'Select All'}
              </Button>
            </div>
            <div className="grid gap-2 md:grid-cols-3">
              {columns.map((c, i) => (
                <label key={`${c.name}-${i}`} className="flex items-center gap-2 text-sm">
                  <input
                    type="checkbox"
                    checked={c.selected}
                    disabled={decrypting}
                    onChange={(e) =>
                      setColumns(columns.map((x, j) => (j === i ? { ...x, selected: e.target.checked } : x)))
                    }
                  />
                  {c.name}
                </label>
              ))}
            </div>
          </section>
        ) : null}

        <div className="mb-6">
          <Button
            onClick={decrypt}
            disabled={decrypting || !columns.some((c) => c.selected) || !datasetId}
          >
            {decrypting ? <Spinner size="sm" /> : null}
            {decryptButtonText(columns, decrypting)}
          </Button>
        </div>

        {progress ? (
          <section className={card}>
            <h2 className="mb-2 text-lg font-semibold">Decryption Progress</h2>
            <div className="flex justify-between text-sm">
              <span>{progress.status}</span>
              <span>{percentText(progress.percentage)}</span>
            </div>
            <ProgressBar percent={progress.percentage} />
            <p className="mt-2 text-sm text-gray-600">
              {`Row ${Number(progress.current_row ?? 0).toLocaleString()} of ${Number(progress.total_rows ?? 0).toLocaleString()}`}
            </p>
          </section>
        ) : null}

        {result ? (
          <section className={card}>
            <h2 className="mb-2 text-lg font-semibold">Result</h2>
            {result.success ? (
              <>
                <p className="text-green-700">{`✓ Successfully decrypted ${result.total_rows_processed} rows`}</p>
                <p className="text-sm text-gray-600">{`Output file: ${result.output_file_path}`}</p>
              </>
            ) : (
              <>
                <p className="text-red-700">✗ Decryption failed</p>
                <p className="text-sm text-gray-600">{result.error}</p>
              </>
            )}
          </section>
        ) : null}
      </main>
    </div>
  );
}
