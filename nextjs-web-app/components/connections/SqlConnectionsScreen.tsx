// The saved SQL connections: a list of cards, and the form to create or
// edit one. Deleting asks for confirmation.
import React, { useState } from 'react';
import { Button } from '@/components/ui/button';
import { CenteredSpinner } from '@/components/ui/spinner';
import { SqlConnectionValues, savedCountText } from '@/lib/connections/sql-connection';
import { useSqlConnections } from '@/lib/connections/useSqlConnections';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { SqlConnectionForm } from './SqlConnectionForm';

type Mode = { kind: 'list' } | { kind: 'create' } | { kind: 'edit'; id: string };

const TITLES = { list: 'SQL Connections', create: 'New SQL Connection', edit: 'Edit SQL Connection' };

export function SqlConnectionsScreen() {
  const { navigate } = useSpaRouter();
  const store = useSqlConnections();
  const [mode, setMode] = useState<Mode>({ kind: 'list' });
  const toList = () => setMode({ kind: 'list' });

  const create = (values: SqlConnectionValues) => {
    const created = store.createConnection(values);
    if (created) toList();
    return !!created;
  };
  const update = (id: string) => (values: SqlConnectionValues) => {
    const ok = store.updateConnection(id, values);
    if (ok) toList();
    return ok;
  };
  const remove = (id: string) => {
    if (window.confirm('Are you sure you want to delete this connection?')) store.deleteConnection(id);
  };

  const editing = mode.kind === 'edit' ? store.getConnectionById(mode.id) : undefined;

  return (
    <div className="min-h-screen bg-gray-50">
      <header className="flex items-center justify-between border-b border-gray-200 bg-white px-6 py-4">
        <div className="flex items-center gap-4">
          <Button variant="ghost" onClick={() => navigate('/data-extract')}>
            ← Back
          </Button>
          <div>
            <h1 className="text-xl font-semibold text-gray-900">{TITLES[mode.kind]}</h1>
            {mode.kind === 'list' ? <p className="text-sm text-gray-600">{savedCountText(store.connections.length)}</p> : null}
          </div>
        </div>
        {mode.kind === 'list' ? <Button onClick={() => setMode({ kind: 'create' })}>New Connection</Button> : null}
      </header>
      <main className="mx-auto max-w-5xl px-6 py-8">
        {store.error ? (
          <p role="alert" className="mb-4 rounded-md border border-red-200 bg-red-50 p-3 text-red-800">
            {store.error}
          </p>
        ) : null}
        {mode.kind === 'create' ? <SqlConnectionForm onSave={create} onCancel={toList} /> : null}
        {mode.kind === 'edit' && editing ? (
          <SqlConnectionForm key={editing.id} connection={editing} onSave={update(editing.id)} onCancel={toList} />
        ) : null}
        {mode.kind === 'list' || (mode.kind === 'edit' && !editing) ? (
          store.isLoading ? (
            <CenteredSpinner />
          ) : store.connections.length === 0 ? (
            <div className="rounded-lg border border-dashed border-gray-300 bg-white p-12 text-center">
              <h2 className="mb-2 text-lg font-semibold">No SQL Connections</h2>
              <p className="mb-6 text-gray-600">
                Create a reusable SQL connection to get started. Connections can be shared across multiple data sources.
              </p>
              <Button onClick={() => setMode({ kind: 'create' })}>Create Your First Connection</Button>
            </div>
          ) : (
            <div className="grid gap-4 md:grid-cols-2">
              {store.connections.map((c) => (
                <div key={c.id} className="rounded-lg border border-gray-200 bg-white p-5 shadow-sm" data-connection-card={c.id}>
                  <div className="mb-2 flex items-center justify-between">
                    <h3 className="font-semibold text-gray-900">{c.name}</h3>
                    <span className="rounded bg-blue-100 px-2 py-0.5 text-xs text-blue-800">{c.dbType}</span>
                  </div>
                  <p className="text-sm text-gray-700">{`${c.host}:${c.port}`}</p>
                  <p className="text-sm text-gray-700">{`Database: ${c.database}`}</p>
                  {c.schema ? <p className="text-sm text-gray-700">{`Schema: ${c.schema}`}</p> : null}
                  {c.lastTestSuccess === true ? <p className="mt-1 text-xs text-green-700">Last test passed</p> : null}
                  {c.lastTestSuccess === false ? <p className="mt-1 text-xs text-red-700">Last test failed</p> : null}
                  <div className="mt-4 flex gap-2">
                    <Button variant="outline" size="sm" onClick={() => setMode({ kind: 'edit', id: c.id })}>
                      Edit
                    </Button>
                    <Button variant="destructive" size="sm" onClick={() => remove(c.id)}>
                      Delete
                    </Button>
                  </div>
                </div>
              ))}
            </div>
          )
        ) : null}
      </main>
    </div>
  );
}
