// Shows the page, unless the signed-in user belongs to several clients and
// has not chosen one for this session yet.
import React, { useEffect, useState } from 'react';
import { Button } from '@/components/ui/button';
import { useAuth } from './AuthProvider';

export function ClientGate({ children }: { children: React.ReactNode }) {
  const { clientSelectionRequired, availableClients, selectClient } = useAuth();
  const [choice, setChoice] = useState('');

  useEffect(() => {
    if (clientSelectionRequired) setChoice(availableClients[0] ?? '');
  }, [clientSelectionRequired, availableClients]);

  if (!clientSelectionRequired) return <>{children}</>;
  return (
    <div className="flex min-h-screen items-center justify-center bg-gray-50 p-4">
      <div className="w-full max-w-md rounded-lg border border-gray-200 bg-white p-6 shadow-sm">
        <h2 className="mb-2 text-xl font-semibold text-gray-900">Select Client</h2>
        <p className="mb-4 text-sm text-gray-600">
          Your account is linked to multiple clients. Choose the one you&apos;re working with for this session — it
          determines which client&apos;s data and encryption keys are used.
        </p>
        <label htmlFor="client-select" className="mb-1 block text-sm font-medium text-gray-700">
          Client
        </label>
        <select
          id="client-select"
          className="mb-4 w-full rounded-md border border-gray-300 px-3 py-2"
          value={choice}
          onChange={(e) => setChoice(e.target.value)}
        >
          {availableClients.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
        <Button className="w-full" disabled={!choice} onClick={() => choice && selectClient(choice)}>
          Continue
        </Button>
        <p className="mt-4 text-xs text-gray-500">To switch clients later, sign out and sign back in.</p>
      </div>
    </div>
  );
}

export function ClientBadge() {
  const { selectedClient } = useAuth();
  if (!selectedClient) return null;
  return (
    <span
      title="Active client for this session (sign out to change)"
      className="inline-flex items-center rounded-full bg-blue-50 px-3 py-1 text-xs font-medium text-blue-700"
    >
      Client: {selectedClient}
    </span>
  );
}
