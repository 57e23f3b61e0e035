// The home screen: sends a signed-out user to sign in, otherwise offers the
// three areas of the application.
import React, { useEffect, useState } from 'react';
import { ClientBadge } from '@/components/auth/ClientGate';
import { useAuth } from '@/components/auth/AuthProvider';
import { Button } from '@/components/ui/button';
import { CenteredSpinner } from '@/components/ui/spinner';
import { forceSignOut } from '@/lib/auth/force-sign-out';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';

const CARDS = [
  {
    title: 'Extract Data',
    text: 'Create and manage data extraction datasets with database and file sources.',
    route: '/data-extract',
  },
  {
    title: 'Upload Data',
    text: 'Upload encrypted data archives to the cloud and manage upload history.',
    route: '/data-extract/uploads',
  },
  {
    title: 'Decrypt Data',
    text: 'Decrypt columns in encrypted CSV files using AWS KMS and optional password.',
    route: '/data-extract/decrypt',
  },
];

export function HomeScreen() {
  const { isLoading, isAuthenticated } = useAuth();
  const { navigate } = useSpaRouter();
  const [ready, setReady] = useState(false);

  useEffect(() => setReady(true), []);
  useEffect(() => {
    if (!isLoading && !isAuthenticated) navigate('/auth/login');
  }, [isLoading, isAuthenticated, navigate]);

  if (isLoading) return <CenteredSpinner />;
  if (!isAuthenticated) return null;

  const signOut = async () => {
    await forceSignOut();
    navigate('/auth/login');
  };

  return (
    <div className="min-h-screen bg-gray-50">
      <header className="flex items-center justify-between border-b border-gray-200 bg-white px-6 py-4">
        <h1 className="text-xl font-semibold text-gray-900">Mosswick VTQ</h1>
        <div className="flex items-center gap-3">
          <ClientBadge />
          <Button variant="outline" onClick={signOut}>
            Sign Out
          </Button>
        </div>
      </header>
      <main className="mx-auto max-w-5xl px-6 py-10">
        <h2 className="mb-2 text-2xl font-bold text-gray-900">Welcome to Mosswick VTQ</h2>
        {ready ? (
          <>
            <p className="mb-8 text-gray-600">Select an option to get started.</p>
            <div className="grid gap-6 md:grid-cols-3">
              {CARDS.map((card) => (
                <button
                  key={card.route}
                  type="button"
                  onClick={() => navigate(card.route)}
                  className="rounded-lg border border-gray-200 bg-white p-6 text-left shadow-sm hover:border-blue-400 hover:shadow"
                >
                  <h3 className="mb-2 text-lg font-semibold text-gray-900">{card.title}</h3>
                  <p className="text-sm text-gray-600">{card.text}</p>
                </button>
              ))}
            </div>
          </>
        ) : (
          <p className="text-gray-600">Loading...</p>
        )}
      </main>
    </div>
  );
}
