// @vitest-environment jsdom
// The provider tree and the route switch rendered for real (React in a
// DOM), with a sign-in source standing in for the identity client.
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import shipped from '@/public/config.json';
import { AppFrame } from '@/components/shell/AppFrame';
import { SpaRouter } from '@/components/shell/SpaRouter';
import { noSignInSource, registerSignInSource, SignInSource } from '@/lib/auth/sign-in-source';
import { SpaRouterProvider, useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { useDataSets } from '@/lib/datasets/useDataSets';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;

async function until(what: string, test: () => boolean, ms = 3000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${container.textContent}`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

function show(element: React.ReactElement) {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(element));
}

function signedIn(clientIds: string[]): SignInSource {
  return {
    readSession: async () => ({ user: { username: 'u1', userId: 'sub-1' }, clientIds }),
    getIdToken: async () => 'id-token',
    signOutEverywhere: async () => {},
  };
}

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  vi.stubGlobal('fetch', async () => ({ ok: true, status: 200, statusText: 'OK', json: async () => JSON.parse(JSON.stringify(shipped)) }));
  window.location.hash = '';
  sessionStorage.clear();
  localStorage.clear();
});
afterEach(async () => {
  act(() => root.unmount());
  container.remove();
  // A navigation's 100 ms check would otherwise land in the next test.
  await new Promise((r) => setTimeout(r, 150));
  registerSignInSource(noSignInSource);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the frame', () => {
  it('sends a signed-out user from home to the sign-in route', async () => {
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the sign-in screen', () => window.location.hash === '#/auth/login' && container.textContent!.includes('Sign In'));
  });

  it('asks a user of several clients to choose one, then shows home with that client', async () => {
    registerSignInSource(signedIn(['beta', 'alpha', 'beta']));
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the client gate', () => container.textContent!.includes('Select Client'));
    const select = container.querySelector('select')!;
    expect(Array.from(select.options).map((o) => o.value)).toEqual(['alpha', 'beta']);
    expect(select.value).toBe('alpha');
    act(() => {
      select.value = 'beta';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const button = () => Array.from(container.querySelectorAll('button')).find((b) => b.textContent === 'Continue')!;
    act(() => button().click());
    await until('the home screen', () => container.textContent!.includes('Select an option to get started.'));
    expect(container.textContent).toContain('Client: beta');
    expect(sessionStorage.getItem('selected-client')).toBe('beta');
    const card = Array.from(container.querySelectorAll('button')).find((b) => b.textContent!.startsWith('Extract Data'))!;
    act(() => card.click());
    await until('the data-extract route', () => container.textContent!.includes('Data Sets by Financial Year'));
    expect(window.location.hash).toBe('#/data-extract');
  });

  it('a single client is chosen and stored without asking', async () => {
    registerSignInSource(signedIn(['acme']));
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the home screen', () => container.textContent!.includes('Client: acme'));
    expect(sessionStorage.getItem('selected-client')).toBe('acme');
  });
});

describe('the hash router', () => {
  function Probe() {
    const { navigate, currentRoute, params } = useSpaRouter();
    (window as unknown as { probe: unknown }).probe = { navigate, currentRoute, params };
    return null;
  }
  const probe = () => (window as unknown as { probe: { navigate: (r: string) => void; currentRoute: string; params: Record<string, string> } }).probe;

  it('sets a hash that did not take once more after 100 ms', async () => {
    show(<SpaRouterProvider><Probe /></SpaRouterProvider>);
    act(() => probe().navigate('/data-extract/uploads'));
    window.location.hash = '#/elsewhere';
    await until('the route set again', () => window.location.hash === '#/data-extract/uploads', 1000);
    await until('the route read again', () => probe().currentRoute === '/data-extract/uploads', 1000);
    expect(console.warn).toHaveBeenCalledWith('SPA Router: Hash mismatch detected, attempting to fix');
  });

  it('refuses to be used outside its provider', () => {
    function Outside() {
      useSpaRouter();
      return null;
    }
    expect(() => act(() => createRoot(document.createElement('div')).render(<Outside />))).toThrow(
      'useSpaRouter must be used within SpaRouterProvider',
    );
    show(<div />);
  });
});

describe('useDataSets', () => {
  it('loads on mount, shows the session client\'s datasets and re-renders on each change', async () => {
    const stored = (id: string, clientId?: string) => ({
      id, name: id, description: '', periodStart: '2025-04-01T00:00:00.000Z', periodEnd: '2025-05-01T00:00:00.000Z',
      financialYear: 2025, spansMultipleYears: false, dataSources: [], createdAt: '2025-04-01T00:00:00.000Z',
      updatedAt: '2025-04-01T00:00:00.000Z', ...(clientId ? { clientId } : {}),
    });
    localStorage.setItem('dataSets', JSON.stringify([stored('mine', 'acme'), stored('theirs', 'other'), stored('shared')]));
    registerSignInSource(signedIn(['acme']));
    let api: ReturnType<typeof useDataSets> | null = null;
    function Sets() {
      api = useDataSets();
      return <ul>{api.dataSets.map((d) => <li key={d.id}>{d.name}</li>)}</ul>;
    }
    show(<AppFrame><Sets /></AppFrame>);
    const names = () => Array.from(container.querySelectorAll('li')).map((li) => li.textContent);
    await until('the stored datasets', () => names().length === 2);
    expect(names()).toEqual(['mine', 'shared']);
    await act(async () => {
      await api!.createDataSet({ name: 'new', description: '', periodStart: new Date(2025, 3, 1), periodEnd: new Date(2025, 3, 2) });
    });
    expect(names()).toEqual(['mine', 'shared', 'new']);
    const saved = JSON.parse(localStorage.getItem('dataSets')!);
    expect(saved.map((d: { name: string; clientId?: string }) => [d.name, d.clientId ?? null])).toEqual([
      ['mine', 'acme'], ['theirs', 'other'], ['shared', null], ['new', 'acme'],
    ]);
  });
});
