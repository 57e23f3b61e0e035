// Pieces the source editors share: the save-trigger hook, form fields and
// sample values for the page opened outside the desktop host.
import React from 'react';
import type { DataSource } from '@/lib/datasets/types';

export interface EditorProps {
  source: DataSource;
  // Raised by each press of the page's Save button.
  saveTrigger: number;
  onSave: (source: DataSource) => Promise<void>;
}

// Saves once per new trigger value, never while the previous save runs.
export function useSaveTrigger(trigger: number, build: () => DataSource, onSave: (s: DataSource) => Promise<void>) {
  const handled = React.useRef(trigger);
  const running = React.useRef(false);
  const latest = React.useRef(build);
  latest.current = build;
  React.useEffect(() => {
    if (trigger === handled.current || running.current) return;
    handled.current = trigger;
    running.current = true;
    void onSave(latest.current()).finally(() => {
      running.current = false;
    });
  }, [trigger, onSave]);
}

export const inputClass = 'w-full rounded-md border border-gray-300 px-3 py-2 text-sm';
export const labelClass = 'mb-1 block text-sm font-medium text-gray-700';

export function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="space-y-3 rounded-lg border border-gray-200 bg-white p-4">
      <h2 className="text-lg font-semibold">{title}</h2>
      {children}
    </section>
  );
}

export function Field({ id, label, children }: { id: string; label: string; children: React.ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className={labelClass}>{label}</label>
      {children}
    </div>
  );
}

export function Check({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label htmlFor={id} className="flex items-center gap-2 text-sm">
      <input id={id} type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

// Fixed values the editors show in an ordinary browser, where no native
// command can run.
export const SAMPLE = {
  csvPath: '/sample/data/sample.csv',
  excelPath: '/sample/data/sample.xlsx',
  sheets: ['Sheet1', 'Data', 'Summary', 'Archive'],
  rows: [
    { id: '1', name: 'Alice', amount: '10.50', date: '2024-04-01' },
    { id: '2', name: 'Bob', amount: '20.00', date: '2024-04-02' },
    { id: '3', name: 'Carol', amount: '7.25', date: '2024-04-03' },
    { id: '4', name: 'Dan', amount: '3.10', date: '2024-04-04' },
    { id: '5', name: 'Eve', amount: '12.00', date: '2024-04-05' },
  ],
  tables: ['customers', 'orders', 'products', 'invoices', 'payments'],
  tableColumns: [
    { name: 'id', type: 'integer', nullable: false },
    { name: 'name', type: 'varchar', nullable: true },
    { name: 'amount', type: 'numeric', nullable: true },
    { name: 'date', type: 'date', nullable: true },
  ],
};
