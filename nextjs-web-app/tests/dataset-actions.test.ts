// The data-extract sign-out: what it clears and sends, in order, and that
// a failed sign-out leaves everything as it was.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { noSignInSource, registerSignInSource } from '@/lib/auth/sign-in-source';
import { openDataSetPage, signOutFromDataExtract } from '@/lib/dataset-screens/actions';
import { installPage, MemoryStorage, removePage } from './support/page';

afterEach(() => {
  registerSignInSource(noSignInSource);
  removePage();
  vi.restoreAllMocks();
});

function page() {
  const sessionStorage = new MemoryStorage();
  sessionStorage.setItem('selected-client', 'acme');
  const calls = installPage({ shell: true, extraGlobals: { sessionStorage } });
  return { calls, sessionStorage };
}

describe('signOutFromDataExtract', () => {
  it('signs out of this window, forgets the client, clears the telemetry token, then goes to sign-in', async () => {
    const { calls, sessionStorage } = page();
    const seen: string[] = [];
    registerSignInSource({
      ...noSignInSource,
      signOutEverywhere: async () => void seen.push('everywhere'),
      signOutHere: async () => void seen.push(`here, client ${sessionStorage.getItem('selected-client')}`),
    });
    const navigate = vi.fn((route: string) => seen.push(`navigate ${route}`));
    await signOutFromDataExtract(navigate);
    expect(seen).toEqual(['here, client acme', 'navigate /auth/login']);
    expect(sessionStorage.getItem('selected-client')).toBeNull();
    expect(calls.map((c) => [c.cmd, c.text])).toEqual([['telemetry_set_token', '{"idToken":null,"clientId":null}']]);
  });

  it('logs a failed sign-out and stays', async () => {
    const { calls, sessionStorage } = page();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    registerSignInSource({
      ...noSignInSource,
      signOutEverywhere: async () => {
        throw new Error('network down');
      },
    });
    const navigate = vi.fn();
    await signOutFromDataExtract(navigate);
    expect(navigate).not.toHaveBeenCalled();
    expect(sessionStorage.getItem('selected-client')).toBe('acme');
    // The logged error goes out as telemetry; the token stays.
    expect(calls.map((c) => c.cmd)).not.toContain('telemetry_set_token');
    expect(error.mock.calls.some((c) => c.some((a) => String(a).includes('Error signing out:')))).toBe(true);
  });
});

describe('openDataSetPage', () => {
  afterEach(() => {
    vi.useRealTimers();
    delete (globalThis as Record<string, unknown>).document;
  });

  // A window whose hash changes are recorded, and a page text the test sets.
  function windowWith(text: string) {
    const hashes: string[] = [];
    let hash = '';
    const reload = vi.fn();
    installPage({ extraGlobals: {} });
    const w = (globalThis as unknown as { window: { location: Record<string, unknown> } }).window;
    Object.defineProperty(w.location, 'hash', {
      get: () => hash,
      set: (v: string) => {
        hash = v === '' ? '' : `#${String(v).replace(/^#/, '')}`;
        hashes.push(hash);
      },
    });
    w.location.reload = reload;
    const doc = { body: { textContent: text } };
    Object.assign(globalThis, { document: doc });
    return { hashes, reload, doc };
  }

  it('sets a hash that did not take, and leaves a page that showed alone', () => {
    vi.useFakeTimers();
    const { hashes, reload } = windowWith('Manage data sources for this DataSet');
    const navigate = vi.fn();
    openDataSetPage('dataset_1', navigate);
    expect(navigate).toHaveBeenCalledWith('/data-extract/dataset/dataset_1');
    vi.advanceTimersByTime(100);
    expect(hashes).toEqual(['#/data-extract/dataset/dataset_1']);
    vi.advanceTimersByTime(5000);
    expect(hashes).toHaveLength(1);
    expect(reload).not.toHaveBeenCalled();
  });

  it('clears and sets the hash again when the page did not show, then reloads', () => {
    vi.useFakeTimers();
    const { hashes, reload } = windowWith('Dave Vozorar');
    openDataSetPage('dataset_1', (route) => {
      window.location.hash = route;
    });
    vi.advanceTimersByTime(600);
    expect(hashes).toEqual(['#/data-extract/dataset/dataset_1', '']);
    vi.advanceTimersByTime(100);
    expect(hashes).toEqual(['#/data-extract/dataset/dataset_1', '', '#/data-extract/dataset/dataset_1']);
    vi.advanceTimersByTime(999);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledTimes(1);

    // Had the page shown by then, no reload.
    const again = windowWith('Dave Vozorar');
    openDataSetPage('dataset_2', (route) => {
      window.location.hash = route;
    });
    vi.advanceTimersByTime(700);
    again.doc.body.textContent = 'DataSet Not Found';
    vi.advanceTimersByTime(2000);
    expect(again.reload).not.toHaveBeenCalled();
  });
});
