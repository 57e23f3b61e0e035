// The dataset page: one visible dataset's details (edited in place, saved
// through the store), its deletion after confirmation, and its data
// sources: the groups, then the ungrouped sources as cards that open their
// editor or are removed at once.
import React, { useEffect, useState } from 'react';
import { Pencil, Trash2 } from 'lucide-react';
import { useAuth } from '@/components/auth/AuthProvider';
import { Button } from '@/components/ui/button';
import { CenteredSpinner } from '@/components/ui/spinner';
import { cn } from '@/lib/cn';
import { useDataSets } from '@/lib/datasets/useDataSets';
import { logger } from '@/lib/logger';
import { dateFieldValue, parseDateField, shortDate, ungroupedSources } from '@/lib/dataset-screens/view';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { GroupCard, NewGroupDialog } from '@/components/groups/GroupCards';

const inputClass = 'w-full rounded-md border border-gray-300 px-3 py-2 text-sm';
const labelClass = 'mb-1 block text-sm font-medium text-gray-700';

interface EditFields {
  name: string;
  description: string;
  periodStart: string;
  periodEnd: string;
}

export function DataSetEditPage() {
  const store = useDataSets();
  // Until the sign-in state is known the client's datasets are not visible.
  const { isLoading: authLoading } = useAuth();
  const { navigate, params } = useSpaRouter();
  const datasetId = params.datasetId;
  // The store loads in its own mount effect, which runs before this one.
  const [checked, setChecked] = useState(false);
  useEffect(() => setChecked(true), []);
  const [editing, setEditing] = useState(false);
  const [fields, setFields] = useState<EditFields>({ name: '', description: '', periodStart: '', periodEnd: '' });
  const [selectedSource, setSelectedSource] = useState<string | null>(null);
  const [newGroup, setNewGroup] = useState(false);

  const dataSet = store.dataSets.find((d) => d.id === datasetId) ?? null;
  const { selectDataSet, selectedDataSet } = store;

  useEffect(() => {
    if (dataSet && selectedDataSet?.id !== dataSet.id) selectDataSet(dataSet);
  }, [dataSet, selectedDataSet, selectDataSet]);

  useEffect(() => {
    if (!dataSet || editing) return;
    setFields({
      name: dataSet.name,
      description: dataSet.description ?? '',
      periodStart: dateFieldValue(dataSet.periodStart),
      periodEnd: dateFieldValue(dataSet.periodEnd),
    });
  }, [dataSet, editing]);

  if (!checked || store.isLoading || authLoading) return <CenteredSpinner />;

  if (!dataSet) {
    return (
      <div className="flex min-h-screen flex-col items-center justify-center gap-3 bg-gray-50">
        <h1 className="text-2xl font-semibold text-gray-900">DataSet Not Found</h1>
        <p className="text-gray-600">The requested DataSet could not be found.</p>
        <Button onClick={() => navigate('/data-extract')}>Back to Dave Vozorar</Button>
      </div>
    );
  }

  const goBack = () => {
    const target = `/data-extract?refresh=${Date.now()}`;
    try {
      navigate(target);
    } catch {
      window.location.href = `#${target}`;
    }
  };

  const save = async (thenBack: boolean) => {
    const periodStart = parseDateField(fields.periodStart);
    const periodEnd = parseDateField(fields.periodEnd);
    if (!fields.name.trim() || !periodStart || !periodEnd) return;
    const ok = await store.updateDataSet(dataSet.id, {
      name: fields.name,
      description: fields.description,
      periodStart,
      periodEnd,
    });
    if (!ok) return;
    setEditing(false);
    if (thenBack) goBack();
  };

  const remove = async () => {
    if (!window.confirm(`Are you sure you want to delete "${dataSet.name}"? This action cannot be undone.`)) return;
    try {
      const ok = await store.deleteDataSet(dataSet.id);
      if (!ok) throw new Error('Failed to delete data set');
      navigate('/data-extract');
    } catch (e) {
      logger.error('Error deleting DataSet:', e);
    }
  };

  const set = (patch: Partial<EditFields>) => setFields((f) => ({ ...f, ...patch }));
  const groups = dataSet.dataSourceGroups ?? [];
  const ungrouped = ungroupedSources(dataSet);

  return (
    <div className="min-h-screen bg-gray-50">
      <header className="flex items-center justify-between border-b border-gray-200 bg-white px-6 py-4">
        <div className="flex items-center gap-4">
          <Button variant="ghost" onClick={goBack}>
            ← Back
          </Button>
          <div>
            <h1 className="text-xl font-semibold text-gray-900">{dataSet.name}</h1>
            <p className="text-sm text-gray-500">
              {shortDate(dataSet.periodStart)} - {shortDate(dataSet.periodEnd)}
            </p>
          </div>
        </div>
        <div className="flex gap-2">
          {editing ? (
            <>
              <Button variant="outline" onClick={() => setEditing(false)}>
                Cancel
              </Button>
              <Button onClick={() => void save(false)}>Save Changes</Button>
              <Button onClick={() => void save(true)}>Save &amp; Go Back</Button>
            </>
          ) : (
            <>
              <Button variant="outline" onClick={() => setEditing(true)}>
                Edit Details
              </Button>
              <Button variant="destructive" onClick={() => void remove()}>
                Delete
              </Button>
            </>
          )}
        </div>
      </header>

      <main className="mx-auto max-w-6xl space-y-6 px-6 py-8">
        {editing ? (
          <section className="rounded-lg border border-gray-200 bg-white p-6 shadow-sm">
            <h2 className="mb-4 text-lg font-semibold text-gray-900">Edit DataSet Details</h2>
            <div className="grid gap-4 md:grid-cols-2">
              <div>
                <label htmlFor="edit-name" className={labelClass}>
                  Name
                </label>
                <input id="edit-name" className={inputClass} value={fields.name} onChange={(e) => set({ name: e.target.value })} />
              </div>
              <div>
                <label htmlFor="edit-description" className={labelClass}>
                  Description
                </label>
                <input
                  id="edit-description"
                  className={inputClass}
                  value={fields.description}
                  onChange={(e) => set({ description: e.target.value })}
                />
              </div>
              <div>
                <label htmlFor="edit-start" className={labelClass}>
                  Period Start
                </label>
                <input
                  id="edit-start"
                  type="date"
                  className={inputClass}
                  value={fields.periodStart}
                  onChange={(e) => set({ periodStart: e.target.value })}
                />
              </div>
              <div>
                <label htmlFor="edit-end" className={labelClass}>
                  Period End
                </label>
                <input
                  id="edit-end"
                  type="date"
                  className={inputClass}
                  value={fields.periodEnd}
                  onChange={(e) => set({ periodEnd: e.target.value })}
                />
              </div>
            </div>
          </section>
        ) : null}

        <section className="rounded-lg border border-gray-200 bg-white p-6 shadow-sm">
          <h2 className="text-lg font-semibold text-gray-900">Data Sources</h2>
          <p className="mb-4 text-sm text-gray-600">Manage data sources for this DataSet</p>
          <div className="mb-4 flex items-center justify-between">
            <h3 className="font-medium text-gray-900">Data Sources for &quot;{dataSet.name}&quot;</h3>
            <div className="flex gap-2">
              <Button variant="outline" onClick={() => setNewGroup(true)}>
                New Group
              </Button>
              <Button onClick={() => navigate(`/data-extract/dataset/${dataSet.id}/datasource/new`)}>Add Source</Button>
            </div>
          </div>

          <div className="space-y-3">
            {groups.map((g) => (
              <GroupCard key={g.id} dataSet={dataSet} group={g} store={store} navigate={navigate} />
            ))}

            {ungrouped.map((s, i) => (
              <div
                key={s.id}
                data-source-card={s.id}
                className={cn(
                  'cursor-pointer rounded-lg border p-4',
                  selectedSource === s.id ? 'border-blue-400 bg-blue-50' : 'border-gray-200 hover:bg-gray-50',
                )}
                onClick={() => setSelectedSource(s.id)}
              >
                <div className="flex items-center justify-between">
                  <div className="flex items-center gap-3">
                    <span className="flex h-7 w-7 items-center justify-center rounded-full bg-gray-100 text-sm font-medium">{i + 1}</span>
                    <p className="font-medium text-gray-900">{s.name}</p>
                  </div>
                  <div className="flex gap-1" onClick={(e) => e.stopPropagation()}>
                    <Button
                      size="icon-sm"
                      variant="ghost"
                      title="Edit data source"
                      onClick={() => navigate(`/data-extract/dataset/${dataSet.id}/datasource/${s.id}`)}
                    >
                      <Pencil className="h-4 w-4" />
                    </Button>
                    <Button
                      size="icon-sm"
                      variant="ghost"
                      title="Remove data source"
                      onClick={() => void store.removeDataSourceFromSet(dataSet.id, s.id)}
                    >
                      <Trash2 className="h-4 w-4 text-red-600" />
                    </Button>
                  </div>
                </div>
                <p className="mt-2 text-xs text-gray-600">
                  <span>{s.type}</span>
                  <span> • </span>
                  <span>{s.isActive ? 'Active' : 'Inactive'}</span>
                  <span> • </span>
                  <span>Added {new Date(s.createdAt).toLocaleDateString()}</span>
                </p>
                {selectedSource === s.id ? (
                  <p className="mt-2 text-xs text-blue-700">Click &quot;Edit&quot; to configure this data source</p>
                ) : null}
              </div>
            ))}

            {dataSet.dataSources.length > 0 && ungrouped.length === 0 ? (
              <p className="text-sm text-gray-600">All data sources are organised into groups.</p>
            ) : null}
            {dataSet.dataSources.length === 0 ? (
              <div className="py-8 text-center text-gray-600">
                <p className="font-medium">No Data Sources</p>
                <p className="text-sm">Click &quot;Add Source&quot; to add your first data source</p>
              </div>
            ) : null}
          </div>
        </section>
      </main>
      {newGroup ? <NewGroupDialog dataSet={dataSet} store={store} navigate={navigate} onClose={() => setNewGroup(false)} /> : null}
    </div>
  );
}
