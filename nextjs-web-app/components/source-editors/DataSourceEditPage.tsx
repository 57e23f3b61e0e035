// The data-source page: looks the source up (or offers a type for a new
// one), shows its editor under a header with the Save button, and stores
// what the editor builds through the page's own dataset store.
import React, { useCallback, useEffect, useMemo, useState } from 'react';
import { useAuth } from '@/components/auth/AuthProvider';
import { Notices } from '@/components/notices/Notices';
import { Button } from '@/components/ui/button';
import { CenteredSpinner, Spinner } from '@/components/ui/spinner';
import type { DataSource, DataSourceType } from '@/lib/datasets/types';
import { useDataSets } from '@/lib/datasets/useDataSets';
import { logger } from '@/lib/logger';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { errorText } from '@/lib/text';
import { newSource, pageTitle, saveDataSource } from '@/lib/source-editors/source-editors';
import { CsvEditor } from './CsvEditor';
import { DatabaseEditor } from './DatabaseEditor';
import { DatabaseSourceWizard } from './DatabaseSourceWizard';
import { ExcelEditor, useLoggedNotices } from './ExcelEditor';
import type { EditorProps } from './editor-parts';

const EDITORS: Partial<Record<DataSourceType, (p: EditorProps) => React.ReactElement>> = {
  csv: CsvEditor,
  excel: ExcelEditor,
  database: DatabaseEditor,
};

const TYPE_CARDS: Array<[DataSourceType, string, string]> = [
  ['csv', 'CSV File', 'Import data from comma-separated values files (.csv)'],
  ['excel', 'Excel File', 'Import data from Excel spreadsheets (.xlsx, .xls)'],
  ['database', 'Database', 'Connect to SQL databases (PostgreSQL, MySQL, SQL Server)'],
];

export function DataSourceEditPage() {
  const store = useDataSets();
  const { isLoading: authLoading } = useAuth();
  const { navigate, params } = useSpaRouter();
  const datasetId = params.datasetId;
  const datasourceId = params.datasourceId ?? 'new';
  const groupParam = params.group;
  const isNew = datasourceId === 'new';
  // The store loads in its own mount effect, which runs before this one.
  const [checked, setChecked] = useState(false);
  useEffect(() => setChecked(true), []);
  const [chosenType, setChosenType] = useState<DataSourceType | null>(null);
  const [wizard, setWizard] = useState(false);
  const [saveTrigger, setSaveTrigger] = useState(0);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const notices = useLoggedNotices();

  const dataSet = store.dataSets.find((d) => d.id === datasetId) ?? null;
  const group = isNew && groupParam ? dataSet?.dataSourceGroups?.find((g) => g.id === groupParam) : undefined;
  const existing = !isNew ? dataSet?.dataSources.find((s) => s.id === datasourceId) ?? null : null;

  // A new source keeps its identity while the page shows it.
  const fresh = useMemo(() => {
    const type = group?.sourceType ?? chosenType;
    return type ? newSource(type) : null;
  }, [group?.sourceType, chosenType]);
  const source: DataSource | null = isNew ? fresh : existing;

  const loaded = checked && !store.isLoading && !authLoading;
  useEffect(() => {
    if (loaded && !isNew && !existing) logger.warn('Data source not found', { datasetId, datasourceId });
  }, [loaded, isNew, existing, datasetId, datasourceId]);

  const { updateDataSet, addDataSourceToSet, addDataSourceToGroup, dataSets } = store;
  const onSave = useCallback(
    async (built: DataSource) => {
      setSaving(true);
      try {
        const to = await saveDataSource(
          { dataSets, updateDataSet, addDataSourceToSet, addDataSourceToGroup },
          datasetId,
          datasourceId,
          built,
          groupParam && isNew ? groupParam : undefined,
        );
        setSaved(true);
        setTimeout(() => setSaved(false), 2000);
        if (to) navigate(to);
      } catch (e) {
        notices.showError({ message: 'Failed to save data source', details: errorText(e) });
      } finally {
        setSaving(false);
      }
    },
    [dataSets, updateDataSet, addDataSourceToSet, addDataSourceToGroup, datasetId, datasourceId, groupParam, isNew, navigate, notices],
  );

  if (!loaded) return <CenteredSpinner />;

  const back = () => navigate(`/data-extract/dataset/${datasetId}`);
  if (!isNew && !existing) {
    return (
      <div className="flex min-h-screen flex-col items-center justify-center gap-3 bg-gray-50">
        <h1 className="text-xl font-semibold">Data Source Not Found</h1>
        <p className="text-gray-600">The requested data source could not be found.</p>
        <Button onClick={back}>Back to DataSet</Button>
      </div>
    );
  }

  const Editor = source ? EDITORS[source.type] : undefined;
  return (
    <div className="min-h-screen bg-gray-50">
      <header className="flex items-center justify-between border-b bg-white px-6 py-4">
        <div className="flex items-center gap-4">
          <Button variant="ghost" onClick={back}>← Back</Button>
          <div>
            <h1 className="text-xl font-semibold">{pageTitle(source, isNew)}</h1>
            {source ? <p className="text-sm text-gray-500">{`Type: ${source.type.toUpperCase()}`}</p> : null}
          </div>
        </div>
        {source ? (
          <Button disabled={saving} onClick={() => setSaveTrigger((n) => n + 1)}>
            {saving ? (<><Spinner size="sm" />Saving...</>) : saved ? 'Saved!' : 'Save'}
          </Button>
        ) : null}
      </header>
      <main className="mx-auto max-w-6xl space-y-4 p-6">
        <Notices error={notices.error} success={notices.success} onDismissError={notices.dismissError} onDismissSuccess={notices.dismissSuccess} />
        {!source && wizard ? (
          <DatabaseSourceWizard datasetId={datasetId} onCancel={() => setWizard(false)} onCreated={back} />
        ) : !source ? (
          <section>
            <h2 className="text-lg font-semibold">Select Data Source Type</h2>
            <p className="mb-4 text-gray-600">Choose the type of data source you want to create:</p>
            <div className="grid gap-4 md:grid-cols-3">
              {TYPE_CARDS.map(([type, title, text]) => (
                <button key={type} type="button" className="rounded-lg border bg-white p-4 text-left hover:border-blue-500" onClick={() => (type === 'database' ? setWizard(true) : setChosenType(type))}>
                  <div className="font-semibold">{title}</div>
                  <div className="text-sm text-gray-600">{text}</div>
                </button>
              ))}
            </div>
          </section>
        ) : Editor ? (
          <Editor key={source.id || 'new'} source={source} saveTrigger={saveTrigger} onSave={onSave} />
        ) : (
          <p>{`Unsupported data source type: ${source.type}`}</p>
        )}
      </main>
    </div>
  );
}
