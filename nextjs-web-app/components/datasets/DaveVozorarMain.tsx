// The Dave Vozorar page: the selected client's datasets filed by financial
// year, the year filter, the create form (blank, quick-filled for a year,
// or copied from another dataset) and each dataset's edit, export and
// delete buttons. Reloads the store whenever the window regains focus.
import React, { useEffect, useMemo, useState } from 'react';
import { ArrowLeft, Pencil, Trash2 } from 'lucide-react';
import { ClientBadge } from '@/components/auth/ClientGate';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/cn';
import { financialYearLabel, financialYearOf } from '@/lib/datasets/financial-year';
import { useDataSets } from '@/lib/datasets/useDataSets';
import { logger } from '@/lib/logger';
import type { DataSet } from '@/lib/datasets/types';
import { openDataSetPage, signOutFromDataExtract } from '@/lib/dataset-screens/actions';
import {
  CreateFormValues,
  YearFilter,
  copySourceLabel,
  counted,
  dateFieldValue,
  filterCaption,
  filterYears,
  parseDateField,
  periodText,
  quickCreateValues,
  quickCreateYears,
  shortDate,
  visibleGroups,
} from '@/lib/dataset-screens/view';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { Breadcrumb } from './Breadcrumb';
import { ExportDialog } from '@/components/export/ExportDialog';

const inputClass = 'w-full rounded-md border border-gray-300 px-3 py-2 text-sm';
const labelClass = 'mb-1 block text-sm font-medium text-gray-700';

function emptyForm(): CreateFormValues {
  const today = dateFieldValue(new Date());
  return { name: '', description: '', periodStart: today, periodEnd: today };
}

export function DaveVozorarMain() {
  const store = useDataSets();
  const { navigate, currentRoute } = useSpaRouter();
  const currentYear = financialYearOf(new Date());
  const [filter, setFilter] = useState<YearFilter>(currentYear);
  const [formOpen, setFormOpen] = useState(false);
  const [mode, setMode] = useState<'blank' | 'copy'>('blank');
  const [sourceId, setSourceId] = useState('');
  const [quickYear, setQuickYear] = useState<number | null>(null);
  const [form, setForm] = useState<CreateFormValues>(emptyForm);
  const [exporting, setExporting] = useState<DataSet | null>(null);

  const { loadDataSets } = store;
  useEffect(() => {
    const onFocus = () => void loadDataSets();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [loadDataSets]);

  const groups = useMemo(() => store.getDataSetsByFinancialYear(), [store]);
  const available = useMemo(() => store.getAvailableYears(), [store]);
  const years = filterYears(available, groups);
  const shown = visibleGroups(filter, groups);

  const resetForm = () => {
    setForm(emptyForm());
    setMode('blank');
    setSourceId('');
  };

  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    if (!form.name.trim()) return;
    const periodStart = parseDateField(form.periodStart);
    const periodEnd = parseDateField(form.periodEnd);
    if (!periodStart || !periodEnd) return;
    const created = await store.createDataSet({
      name: form.name,
      description: form.description,
      periodStart,
      periodEnd,
      ...(mode === 'copy' && sourceId ? { sourceDataSetId: sourceId } : {}),
    });
    if (!created) return;
    store.selectDataSet(created);
    setFilter(financialYearOf(periodStart));
    resetForm();
    setFormOpen(false);
  };

  const remove = async (d: DataSet) => {
    try {
      if (!(await store.deleteDataSet(d.id))) throw new Error('Failed to delete data set');
    } catch (e) {
      logger.error('Error deleting DataSet:', e);
    }
  };

  const set = (patch: Partial<CreateFormValues>) => setForm((f) => ({ ...f, ...patch }));

  return (
    <div className="min-h-screen bg-gray-50">
      <header className="flex items-center justify-between border-b border-gray-200 bg-white px-6 py-4">
        <div className="flex items-center gap-3">
          <Button variant="ghost" size="icon" title="Back to home" onClick={() => navigate('/')}>
            <ArrowLeft className="h-5 w-5" />
          </Button>
          <h1 className="text-xl font-semibold text-gray-900">Dave Vozorar</h1>
        </div>
        <div className="flex items-center gap-3">
          <ClientBadge />
          <Button variant="outline" onClick={() => navigate('/data-extract/connections')}>
            SQL Connections
          </Button>
          <Button variant="outline" onClick={() => void signOutFromDataExtract(navigate)}>
            Sign Out
          </Button>
        </div>
      </header>
      <Breadcrumb route={currentRoute} />

      <main className="mx-auto max-w-6xl px-6 py-8">
        <section className="rounded-lg border border-gray-200 bg-white p-6 shadow-sm">
          <div className="mb-4 flex items-center justify-between">
            <h2 className="text-lg font-semibold text-gray-900">Data Sets by Financial Year</h2>
            <Button
              variant={formOpen ? 'outline' : 'default'}
              onClick={() => {
                if (formOpen) resetForm();
                setFormOpen(!formOpen);
              }}
            >
              {formOpen ? 'Cancel' : 'Create New'}
            </Button>
          </div>

          <div className="mb-6">
            <p className={labelClass}>Filter by Financial Year</p>
            <div className="flex flex-wrap gap-2">
              <Button size="sm" variant={filter === 'all' ? 'default' : 'outline'} onClick={() => setFilter('all')}>
                All Years
              </Button>
              {years.map((y) => (
                <Button key={y} size="sm" variant={filter === y ? 'default' : 'outline'} onClick={() => setFilter(y)}>
                  {financialYearLabel(y)}
                </Button>
              ))}
            </div>
            <p className="mt-2 text-xs text-gray-500" data-testid="filter-caption">
              {filterCaption(filter, groups)}
            </p>
          </div>

          {formOpen ? (
            <form onSubmit={submit} className="mb-6 space-y-4 rounded-lg border border-blue-200 bg-blue-50 p-4">
              <h3 className="font-semibold text-gray-900">Create New Data Set</h3>
              <div>
                <p className={labelClass}>Quick Create for Financial Year</p>
                <div className="flex flex-wrap gap-2">
                  {quickCreateYears(filter, currentYear, available).map((y) => (
                    <Button
                      key={y}
                      size="sm"
                      variant={quickYear === y ? 'default' : 'outline'}
                      className={cn(filter === y && 'ring-2 ring-blue-400')}
                      onClick={() => {
                        setQuickYear(y);
                        set(quickCreateValues(y));
                      }}
                    >
                      {financialYearLabel(y)}
                      {y === currentYear ? <span className="text-xs">(current)</span> : null}
                    </Button>
                  ))}
                </div>
              </div>

              <fieldset>
                <legend className={labelClass}>Create From *</legend>
                <label className="mr-4 text-sm">
                  <input
                    type="radio"
                    name="create-mode"
                    className="mr-1"
                    checked={mode === 'blank'}
                    onChange={() => {
                      setMode('blank');
                      setSourceId('');
                    }}
                  />
                  Blank Dataset
                </label>
                <label className="text-sm">
                  <input type="radio" name="create-mode" className="mr-1" checked={mode === 'copy'} onChange={() => setMode('copy')} />
                  Copy from Existing
                </label>
              </fieldset>

              {mode === 'copy' && store.dataSets.length > 0 ? (
                <div>
                  <label htmlFor="copy-source" className={labelClass}>
                    Select Source Dataset *
                  </label>
                  <select id="copy-source" required className={inputClass} value={sourceId} onChange={(e) => setSourceId(e.target.value)}>
                    <option value="">Select a dataset to copy from...</option>
                    {store.dataSets.map((d) => (
                      <option key={d.id} value={d.id}>
                        {copySourceLabel(d)}
                      </option>
                    ))}
                  </select>
                  {sourceId ? (
                    <p className="mt-1 text-xs text-gray-600">All data sources from the selected dataset will be copied to the new dataset</p>
                  ) : null}
                </div>
              ) : null}

              <div>
                <label htmlFor="create-name" className={labelClass}>
                  Name *
                </label>
                <input
                  id="create-name"
                  required
                  className={inputClass}
                  placeholder="Enter data set name"
                  value={form.name}
                  onChange={(e) => set({ name: e.target.value })}
                />
              </div>
              <div>
                <label htmlFor="create-description" className={labelClass}>
                  Description
                </label>
                <textarea
                  id="create-description"
                  rows={3}
                  className={inputClass}
                  placeholder="Optional description"
                  value={form.description}
                  onChange={(e) => set({ description: e.target.value })}
                />
              </div>
              <div className="grid grid-cols-2 gap-4">
                <div>
                  <label htmlFor="create-start" className={labelClass}>
                    Period Start *
                  </label>
                  <input
                    id="create-start"
                    type="date"
                    required
                    className={inputClass}
                    value={form.periodStart}
                    onChange={(e) => set({ periodStart: e.target.value })}
                  />
                </div>
                <div>
                  <label htmlFor="create-end" className={labelClass}>
                    Period End *
                  </label>
                  <input
                    id="create-end"
                    type="date"
                    required
                    className={inputClass}
                    value={form.periodEnd}
                    onChange={(e) => set({ periodEnd: e.target.value })}
                  />
                </div>
              </div>
              <div className="flex gap-2">
                <Button type="submit" disabled={store.isLoading}>
                  Create Data Set
                </Button>
                <Button
                  variant="outline"
                  onClick={() => {
                    resetForm();
                    setFormOpen(false);
                  }}
                >
                  Cancel
                </Button>
              </div>
            </form>
          ) : null}

          {shown.length === 0 ? (
            <div className="py-10 text-center text-gray-600">
              {filter === 'all' ? (
                <p>No data sets created yet</p>
              ) : (
                <>
                  <p>No data sets for {financialYearLabel(filter)}</p>
                  <p className="mt-1 text-sm">Create a new data set or select a different financial year</p>
                </>
              )}
            </div>
          ) : (
            <div className="space-y-6">
              {shown.map((g) => (
                <div key={g.financialYear} className="rounded-lg border border-gray-200">
                  <div className="flex items-center justify-between border-b border-gray-200 bg-gray-50 px-4 py-3">
                    <div>
                      <h3 className="font-semibold text-gray-900">{g.label}</h3>
                      <p className="text-xs text-gray-500">
                        {shortDate(g.startDate)} - {shortDate(g.endDate)}
                      </p>
                    </div>
                    <span className="rounded-full bg-blue-100 px-3 py-1 text-xs font-medium text-blue-700">
                      {counted(g.dataSets.length, 'dataset')}
                    </span>
                  </div>
                  <ul>
                    {g.dataSets.map((d) => (
                      <li
                        key={d.id}
                        data-dataset-row={d.id}
                        className={cn(
                          'flex cursor-pointer items-center justify-between border-b border-gray-100 px-4 py-3 last:border-b-0',
                          store.selectedDataSet?.id === d.id ? 'bg-blue-50' : 'hover:bg-gray-50',
                        )}
                        onClick={() => store.selectDataSet(d)}
                      >
                        <div>
                          <p className="font-medium text-gray-900">{d.name}</p>
                          {d.description ? <p className="text-sm text-gray-600">{d.description}</p> : null}
                          <p className="text-xs text-gray-500">
                            <span>{periodText(d.periodStart, d.periodEnd)}</span>
                            <span> • </span>
                            <span>{counted(d.dataSources.length, 'source')}</span>
                            {d.spansMultipleYears ? (
                              <>
                                <span> • </span>
                                <span>Multi-year</span>
                              </>
                            ) : null}
                          </p>
                        </div>
                        <div className="flex gap-2" onClick={(e) => e.stopPropagation()}>
                          <Button size="sm" variant="outline" title="Edit data set" onClick={() => openDataSetPage(d.id, navigate)}>
                            <Pencil className="h-4 w-4" />
                            Edit
                          </Button>
                          {d.dataSources.length > 0 ? (
                            <Button size="sm" variant="outline" title="Export data set to CSV" onClick={() => setExporting(d)}>
                              Export
                            </Button>
                          ) : null}
                          <Button size="icon-sm" variant="ghost" title="Delete data set" onClick={() => void remove(d)}>
                            <Trash2 className="h-4 w-4 text-red-600" />
                          </Button>
                        </div>
                      </li>
                    ))}
                  </ul>
                </div>
              ))}
            </div>
          )}
        </section>
      </main>

      {exporting ? (
        <ExportDialog
          dataSet={exporting}
          onClose={() => setExporting(null)}
          updateDataSet={store.updateDataSet}
          onExportComplete={(success, message) => logger.info(`Export ${success ? 'succeeded' : 'failed'}: ${message}`)}
        />
      ) : null}
    </div>
  );
}
