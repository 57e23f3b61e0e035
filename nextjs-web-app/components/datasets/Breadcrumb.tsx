// The crumb trail under the data-extract header: every crumb but the last
// sets the hash to its path; narrow windows shorten a long trail.
import React from 'react';
import { Crumb, breadcrumbs, narrowCrumbs } from '@/lib/dataset-screens/view';

function Trail({ items, className }: { items: Array<Crumb | 'ellipsis'>; className: string }) {
  return (
    <ol className={className}>
      {items.map((item, i) => {
        const last = i === items.length - 1;
        return (
          <li key={i} className="flex items-center gap-1">
            {i > 0 ? <span className="text-gray-400">/</span> : null}
            {item === 'ellipsis' ? (
              <span>...</span>
            ) : last ? (
              <span className="font-medium text-gray-900">{item.label}</span>
            ) : (
              <button
                type="button"
                className="text-blue-600 hover:underline"
                onClick={() => {
                  window.location.hash = item.path;
                }}
              >
                {item.label}
              </button>
            )}
          </li>
        );
      })}
    </ol>
  );
}

export function Breadcrumb({ route, skipIds }: { route: string; skipIds?: Array<string | undefined> }) {
  const crumbs = breadcrumbs(route, skipIds);
  return (
    <nav aria-label="Breadcrumb" className="border-b border-gray-200 bg-white px-6 py-2 text-sm text-gray-600">
      <Trail items={crumbs} className="hidden items-center gap-1 sm:flex" />
      <Trail items={narrowCrumbs(crumbs)} className="flex items-center gap-1 sm:hidden" />
    </nav>
  );
}
