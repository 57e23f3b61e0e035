// @vitest-environment jsdom
// The group page in the real provider tree and route switch, over the
// real store and the DOM's local storage. Outside the desktop host no
// member file can be read, which is the case of members whose files are
// gone: every canonical column shows as missing.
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
async function until(what: string, test: () => boolean, ms = 3000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${text()}`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}
const press = (label: string) =>
  act(() => {
    const b = Array.from(container.querySelectorAll('button')).find((x) => x.textContent === label);
    if (!b) throw new Error(`no button ${label}; page text: ${text()}`);
    b.click();
  });
const stored = () => JSON.parse(localStorage.getItem('dataSets') ?? '[]')[0].dataSourceGroups[0];
const badge = () => container.querySelector('[data-testid="health-badge"]')?.textContent;

function show(route: string) {
  window.location.hash = route;
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(<AppFrame><SpaRouter /></AppFrame>));
}
function type(el: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!;
  act(() => {
    setter.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function seed() {
  const at = '2025-05-01T09:00:00.000Z';
  const source = (id: string, name: string) => ({
    id, name, type: 'csv', configuration: { filePath: `/gone/${id}.csv` }, isActive: true, createdAt: at, updatedAt: at,
  });
  const column = (id: string, name: string, required: boolean) => ({
    id, canonicalName: name, targetType: 'string', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false, aliases: [], required,
  });
  localStorage.setItem('dataSets', JSON.stringify([{
    id: 'dataset_1', name: 'Main', description: '', periodStart: at, periodEnd: at, financialYear: 2025, spansMultipleYears: false,
    dataSources: [source('s1', 'Jan'), { ...source('s2', 'Feb'), createdAt: '2025-05-02T09:00:00.000Z' }, source('s3', 'Loose'), source('s4', 'Loose too'), { ...source('s5', 'Sheet'), type: 'excel' }], clientId: 'acme', createdAt: at, updatedAt: at,
    dataSourceGroups: [{
      id: 'g1', name: 'Monthly', sourceType: 'csv', memberSourceIds: ['s1', 's2', 'missing'],
      canonicalSchema: [column('c1', 'id', true), column('c2', 'ward', false)], memberMappings: {},
      sourceColumn: { enabled: true, columnName: '__source', labels: {} }, createdAt: at, updatedAt: at,
    }],
  }]));
}

beforeEach(() => {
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
  await new Promise((r) => setTimeout(r, 150));
  window.location.hash = '';
  registerSignInSource(noSignInSource);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the group page', () => {
  it('lists unreadable members, counts them blocking, stores the health and resolves by marking optional', async () => {
    seed();
    show('/data-extract/dataset/dataset_1/group/g1');
    await until('the analysis', () => badge() === '✗ 2 blocking');
    expect(text()).toContain('csv group · 2 sources');
    expect(text()).toContain('Could not read the reference source (Jan)');
    expect(stored().healthSummary).toMatchObject({ totalMembers: 2, alignedMembers: 0, blockingMembers: 2, differingMembers: 2 });

    press('Differences (2)');
    expect(text()).toContain('0/2 members aligned');
    expect(text()).toContain('Could not read 2 source(s):');
    expect(text()).toContain('Missing required id');
    expect(text()).toContain('Missing optional ward (exports as null)');
    press('Mark optional');
    await until('the new report', () => badge() === '⚠ 2 differ');
    expect(stored().canonicalSchema[0].required).toBe(false);
    expect(stored().healthSummary).toMatchObject({ blockingMembers: 0 });
  });

  it('makes a group of ticked sources of one type from the dataset page, and deletes a group keeping its sources', async () => {
    seed();
    show('/data-extract/dataset/dataset_1');
    await until('the card', () => text().includes('Manage mapping →'));
    expect(text()).toContain('csv • 2 sources');
    expect(text()).toContain('Not analysed');
    press('New Group');
    type(container.querySelector<HTMLInputElement>('#group-name')!, '  Loose files ');
    const box = (name: string) => container.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`)!;
    act(() => box('Loose too').click());
    act(() => box('Loose').click());
    expect(box('Sheet').disabled).toBe(true);
    expect(text()).toContain('Members (2 selected)');
    press('Create group');
    await until('the new group page', () => /#\/data-extract\/dataset\/dataset_1\/group\/group_/.test(window.location.hash));
    const made = JSON.parse(localStorage.getItem('dataSets')!)[0].dataSourceGroups[1];
    expect(made).toMatchObject({ name: 'Loose files', sourceType: 'csv', memberSourceIds: ['s4', 's3'], referenceSourceId: 's4', canonicalSchema: [] });

    act(() => root.unmount());
    container.remove();
    show('/data-extract/dataset/dataset_1');
    await until('the cards', () => container.querySelectorAll('[data-group-card]').length === 2);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    act(() => (container.querySelector('[data-group-card="g1"] button[title="Delete group"]') as HTMLElement).click());
    expect(confirm).toHaveBeenCalledWith('Delete group "Monthly"? Its member sources will remain in the dataset (ungrouped).');
    await until('the deletion', () => container.querySelectorAll('[data-group-card]').length === 1);
    expect(JSON.parse(localStorage.getItem('dataSets')!)[0].dataSources).toHaveLength(5);
  });
});
