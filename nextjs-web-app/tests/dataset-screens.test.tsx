// @vitest-environment jsdom
// The dataset list and the dataset page in the real provider tree and
// route switch, over the real store and the DOM's local storage. The
// clock reads 15 June 2025 (financial year 2025); npm test runs in
// Europe/London, so period days are British local midnights.
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import shipped from '@/public/config.json';
import { AppFrame } from '@/components/shell/AppFrame';
import { SpaRouter } from '@/components/shell/SpaRouter';
import { noSignInSource, registerSignInSource } from '@/lib/auth/sign-in-source';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
const text = () => container.textContent ?? '';

// The page's clock is fixed, so waiting goes by the performance clock.
async function until(what: string, test: () => boolean, ms = 3000) {
  const end = performance.now() + ms;
  while (!test()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${text()}`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

async function showRoute(route: string) {
  window.location.hash = route;
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(<AppFrame><SpaRouter /></AppFrame>));
  await until('the signed-in client', () => sessionStorage.getItem('selected-client') === 'acme');
}

const buttons = (label: string) =>
  Array.from(container.querySelectorAll('button')).filter((b) => b.textContent === label || b.title === label);
const button = (label: string) => {
  const found = buttons(label);
  if (found.length === 0) throw new Error(`no button ${label}; page text: ${text()}`);
  return found[0];
};
const press = (label: string) => act(() => button(label).click());

function type(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!;
  act(() => {
    setter.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const field = (id: string) => container.querySelector<HTMLInputElement>(`#${id}`)!;
const stored = () => JSON.parse(localStorage.getItem('dataSets') ?? '[]');

interface Seed {
  id: string;
  name: string;
  start: string;
  end: string;
  fy: number;
  clientId?: string;
  sources?: string[];
  groups?: Array<{ id: string; name: string; members: string[] }>;
}
function seed(list: Seed[]) {
  const at = '2025-05-01T09:00:00.000Z';
  localStorage.setItem(
    'dataSets',
    JSON.stringify(
      list.map((d) => ({
        id: d.id,
        name: d.name,
        description: '',
        periodStart: d.start,
        periodEnd: d.end,
        financialYear: d.fy,
        spansMultipleYears: false,
        dataSources: (d.sources ?? []).map((s) => ({
          id: s, name: `Source ${s}`, type: 'csv', configuration: {}, isActive: true, createdAt: at, updatedAt: at,
        })),
        dataSourceGroups: (d.groups ?? []).map((g) => ({
          id: g.id, name: g.name, sourceType: 'csv', memberSourceIds: g.members, canonicalSchema: [],
          memberMappings: Object.fromEntries(g.members.map((m) => [m, { sourceId: m, bindings: {}, unmappedPhysicalColumns: [] }])),
          referenceSourceId: g.members[0], sourceColumn: { enabled: true, columnName: '__source', labels: {} },
          createdAt: at, updatedAt: at,
        })),
        ...(d.clientId ? { clientId: d.clientId } : {}),
        createdAt: at,
        updatedAt: at,
      })),
    ),
  );
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2025, 5, 15, 12, 0));
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  vi.stubGlobal('fetch', async () => ({ ok: true, status: 200, statusText: 'OK', json: async () => JSON.parse(JSON.stringify(shipped)) }));
  sessionStorage.clear();
  localStorage.clear();
  registerSignInSource({
    readSession: async () => ({ user: { username: 'u1', userId: 'sub-1' }, clientIds: ['acme'] }),
    getIdToken: async () => 'id-token',
    signOutEverywhere: async () => {},
  });
});
afterEach(async () => {
  act(() => root.unmount());
  container.remove();
  // Pending navigation checks would otherwise land in the next test.
  await new Promise((r) => setTimeout(r, 150));
  window.location.hash = '';
  registerSignInSource(noSignInSource);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the dataset list', () => {
  it('starts empty at the current year, quick-fills a year and files the new dataset under it', async () => {
    await showRoute('/data-extract');
    await until('the list', () => text().includes('No data sets for FY 2025-26'));
    expect(text()).toContain('Create a new data set or select a different financial year');
    expect(buttons('All Years')).toHaveLength(1);
    expect(buttons('FY 2025-26')).toHaveLength(0);

    press('Create New');
    expect(buttons('Cancel').length).toBeGreaterThan(0);
    const quick = Array.from(container.querySelectorAll('form button')).map((b) => b.textContent).slice(0, 5);
    expect(quick).toEqual(['FY 2025-26(current)', 'FY 2024-25', 'FY 2023-24', 'FY 2022-23', 'FY 2021-22']);
    expect(field('create-start').value).toBe('2025-06-15');

    press('FY 2024-25');
    expect([field('create-name').value, field('create-start').value, field('create-end').value]).toEqual([
      'FY 2024-25 Data Set',
      '2024-04-01',
      '2025-03-31',
    ]);
    expect(container.querySelector<HTMLTextAreaElement>('#create-description')!.value).toBe('Data set for financial year FY 2024-25');

    await act(async () => button('Create Data Set').click());
    await until('the new dataset', () => text().includes('Showing FY 2024-25 • 1 dataset'));
    expect(container.querySelector('form')).toBeNull();
    expect(text()).toContain('Apr 1, 2024 - Mar 31, 2025 • 0 sources');
    const [saved] = stored();
    expect(saved).toMatchObject({
      name: 'FY 2024-25 Data Set',
      periodStart: '2024-03-31T23:00:00.000Z', // local midnight of 1 April (BST)
      periodEnd: '2025-03-30T23:00:00.000Z', // and of 31 March, after the clocks went forward
      financialYear: 2024,
      spansMultipleYears: false,
      clientId: 'acme',
    });
    expect(buttons('Export data set to CSV')).toHaveLength(0);
  });

  it('does nothing for a blank name and copies the chosen dataset\'s sources', async () => {
    seed([{ id: 'dataset_1', name: 'Base', start: '2025-04-01T00:00:00.000Z', end: '2025-06-01T00:00:00.000Z', fy: 2025, sources: ['s1', 's2'] }]);
    await showRoute('/data-extract');
    await until('the list', () => text().includes('Base'));
    press('Create New');
    type(field('create-name'), '   ');
    await act(async () => container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    expect(stored()).toHaveLength(1);
    expect(container.querySelector('form')).not.toBeNull();

    act(() => container.querySelectorAll<HTMLInputElement>('input[type=radio]')[1].click());
    const select = container.querySelector<HTMLSelectElement>('#copy-source')!;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(['Select a dataset to copy from...', 'Base (2 data sources)']);
    act(() => {
      select.value = 'dataset_1';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(text()).toContain('All data sources from the selected dataset will be copied to the new dataset');
    type(field('create-name'), 'Copy');
    await act(async () => button('Create Data Set').click());
    await until('the copy', () => stored().length === 2);
    expect(stored()[1].dataSources.map((s: { name: string }) => s.name)).toEqual(['Source s1', 'Source s2']);
  });

  it('files datasets by year, shows a multi-year period, hides other clients and deletes without asking', async () => {
    seed([
      { id: 'dataset_1', name: 'Spring', start: '2025-03-01T00:00:00.000Z', end: '2025-04-29T23:00:00.000Z', fy: 2024, sources: ['s1'] },
      { id: 'dataset_2', name: 'Theirs', start: '2024-04-01T00:00:00.000Z', end: '2024-05-01T00:00:00.000Z', fy: 2024, clientId: 'other' },
      { id: 'dataset_3', name: 'Now', start: '2025-05-01T00:00:00.000Z', end: '2025-06-01T00:00:00.000Z', fy: 2025 },
    ]);
    const spanned = JSON.parse(localStorage.getItem('dataSets')!);
    spanned[0].spansMultipleYears = true;
    localStorage.setItem('dataSets', JSON.stringify(spanned));
    const confirm = vi.spyOn(window, 'confirm');

    await showRoute('/data-extract');
    await until('the current year', () => text().includes('Showing FY 2025-26 • 1 dataset'));
    expect(text()).not.toContain('Spring');
    press('All Years');
    expect(text()).toContain('Showing all financial years (2 years with data)');
    expect(text()).toContain('Mar 1, 2025 - Apr 30, 2025 (spans FY 2024-25 to FY 2025-26) • 1 source • Multi-year');
    expect(text()).not.toContain('Theirs');
    expect(buttons('Export data set to CSV')).toHaveLength(1);

    press('Export data set to CSV');
    expect(text()).toContain('Export Dataset: Spring');
    act(() => container.querySelector<HTMLButtonElement>('[aria-label="Close export dialog"]')!.click());

    const row = container.querySelector('[data-dataset-row="dataset_1"]')!;
    await act(async () => row.querySelector<HTMLButtonElement>('[title="Delete data set"]')!.click());
    await until('the deletion', () => !text().includes('Spring'));
    expect(confirm).not.toHaveBeenCalled();
    expect(stored().map((d: { id: string }) => d.id)).toEqual(['dataset_2', 'dataset_3']);
  });
});

describe('the dataset page', () => {
  const base: Seed = {
    id: 'dataset_1',
    name: 'Main',
    start: '2025-04-01T00:00:00.000Z',
    end: '2025-06-01T00:00:00.000Z',
    fy: 2025,
    sources: ['s1', 's2', 's3'],
    groups: [{ id: 'g1', name: 'Monthly files', members: ['s2'] }],
  };

  it('shows a dataset of another client as not found', async () => {
    seed([{ ...base, clientId: 'other' }]);
    await showRoute('/data-extract/dataset/dataset_1');
    await until('the page', () => text().includes('DataSet Not Found'));
    expect(text()).toContain('The requested DataSet could not be found.');
    press('Back to Dave Vozorar');
    await until('the list', () => text().includes('Data Sets by Financial Year'));
  });

  it('edits the details, cancels back to the stored values and saves', async () => {
    seed([base]);
    await showRoute('/data-extract/dataset/dataset_1');
    await until('the page', () => text().includes('Data Sources for "Main"'));
    expect(text()).toContain('Apr 1, 2025 - Jun 1, 2025');

    press('Edit Details');
    type(field('edit-name'), 'Changed');
    press('Cancel');
    press('Edit Details');
    expect(field('edit-name').value).toBe('Main');
    expect(field('edit-start').value).toBe('2025-04-01');

    type(field('edit-name'), '');
    await act(async () => button('Save Changes').click());
    expect(buttons('Save Changes')).toHaveLength(1); // blank name: still editing

    type(field('edit-name'), 'Renamed');
    type(field('edit-start'), '2025-03-01');
    await act(async () => button('Save Changes').click());
    await until('edit mode left', () => buttons('Edit Details').length === 1);
    expect(stored()[0]).toMatchObject({ name: 'Renamed', periodStart: '2025-03-01T00:00:00.000Z', financialYear: 2024, spansMultipleYears: true });
  });

  it('lists groups and ungrouped sources, removes a source at once and deletes only after confirmation', async () => {
    seed([base]);
    await showRoute('/data-extract/dataset/dataset_1');
    await until('the page', () => text().includes('Monthly files'));
    const cards = () => Array.from(container.querySelectorAll('[data-source-card]')).map((c) => c.getAttribute('data-source-card'));
    expect(cards()).toEqual(['s1', 's3']);
    expect(container.querySelector('[data-source-card="s3"]')!.textContent).toContain('2Source s3');

    act(() => (container.querySelector('[data-source-card="s1"]') as HTMLElement).click());
    expect(text()).toContain('Click "Edit" to configure this data source');

    await act(async () => buttons('Remove data source')[0].click());
    await until('the removal', () => cards().length === 1);
    expect(stored()[0].dataSources.map((s: { id: string }) => s.id)).toEqual(['s2', 's3']);

    await act(async () => buttons('Remove data source')[0].click());
    await until('all grouped', () => text().includes('All data sources are organised into groups.'));

    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await act(async () => button('Delete').click());
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to delete "Main"? This action cannot be undone.');
    expect(stored()).toHaveLength(1);
    await act(async () => button('Delete').click());
    await until('the list', () => text().includes('Data Sets by Financial Year'));
    expect(window.location.hash).toBe('#/data-extract');
    expect(stored()).toEqual([]);
  });

  it('says when a dataset has no sources and opens the new-source route', async () => {
    seed([{ ...base, sources: [], groups: [] }]);
    await showRoute('/data-extract/dataset/dataset_1');
    await until('the page', () => text().includes('No Data Sources'));
    expect(text()).toContain('Click "Add Source" to add your first data source');
    press('Add Source');
    await until('the source route', () => window.location.hash === '#/data-extract/dataset/dataset_1/datasource/new');
  });
});
