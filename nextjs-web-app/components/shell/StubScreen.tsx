// Stands in for a screen that this build does not contain yet: it says so
// plainly and offers the way home, and does nothing else.
import React from 'react';

export function StubScreen({ title, onHome }: { title: string; onHome?: () => void }) {
  return (
    <div className="min-h-screen bg-slate-50 text-slate-900">
      <header className="flex h-40 items-center bg-blue-500 px-12 text-white">
        <div>
          <h1 className="text-4xl font-bold">Dave Vozorar</h1>
          <p className="mt-1 text-lg">{title}</p>
        </div>
      </header>
      <main className="px-12 py-8 text-lg">
        <p data-stub-screen={title}>This screen is not part of this build yet.</p>
        {onHome ? (
          <button type="button" className="mt-4 text-blue-600 underline" onClick={onHome}>
            Back to home
          </button>
        ) : null}
      </main>
    </div>
  );
}
