// The upload engine behind the upload hook, with stand-ins for the
// application's commands and the sign-in reads, over a real BrowserStorage
// on a memory-backed local storage.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from './support/page';
import { readUploadLogStore } from '@/lib/upload-history/upload-log';
import {
  PENDING_UPLOADS_KEY,
  bucketAndKeyOf,
  clientGroupsOfToken,
  datasetNameOfArchive,
  formatBytes,
  formatEta,
  loadPendingUploads,
} from '@/lib/uploads/pending-uploads';
import { UploadDeps, UploadEngine, UploadResult } from '@/lib/uploads/upload-engine';

export function jwt(payload: Record<string, unknown>): string {
  const b64 = (s: string) => Buffer.from(s).toString('base64url');
  return `${b64('{"alg":"none"}')}.${b64(JSON.stringify(payload))}.sig`;
}

let storage: MemoryStorage;
const creds = { aws_access_key_id: 'AK', region: 'eu-west-2' } as never;

type Calls = Array<[string, ...unknown[]]>;
function deps(over: Partial<UploadDeps> = {}, calls: Calls = []): UploadDeps {
  const reply = async (): Promise<UploadResult> => ({ success: false });
  return {
    uploadViaBackendApi: async (...a) => (calls.push(['upload', ...a]), reply()),
    resumeBackendApiUpload: async (...a) => (calls.push(['resumeBackend', ...a]), reply()),
    pauseS3Upload: async (...a) => calls.push(['pause', ...a]),
    resumeS3Upload: async (...a) => (calls.push(['resumeS3', ...a]), reply()),
    abortS3Upload: async (...a) => calls.push(['abort', ...a]),
    getIdToken: async () => jwt({ sub: 'user-1', 'cognito:groups': ['acme-users'] }),
    getAccessToken: async () => null,
    getCredentials: async () => creds,
    uploadEndpoint: async () => undefined,
    defaultEndpoint: 'https://uploads.example',
    ...over,
  };
}

const backendEntry = {
  upload_id: 'up-b', bucket_name: 'b', object_key: 'acme-users/Sales.tgz', api_url: 'https://uploads.example',
  archive_path: 'C:\\exports\\Sales.tgz', total_bytes: 30, total_parts: 3, client_id: 'acme-users', dataset_name: 'Sales',
};
const directEntry = {
  upload_id: 'up-d', bucket_name: 'bucket-d', s3_key: 'k/d.tgz', archive_path: '/x/d.tgz', part_size: 10, total_bytes: 30,
  completed_parts: [{ part_number: 1, e_tag: 'e1', size: 10 }], total_parts: 3, client_id: 'acme-users',
  dataset_name: 'D', created_at: '2026-01-01T10:00:00Z',
};

beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('localStorage', storage);
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('upload text helpers', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1536, '1.5 KB'], [10_485_760, '10 MB'], [5 * 1024 ** 4, '5120 GB'],
  ])('formatBytes(%s) = %s', (n, t) => expect(formatBytes(n)).toBe(t));

  it.each([[0, '--'], [-5, '--'], [59, '59s'], [61, '1m 1s'], [3600, '1h 0m'], [7322, '2h 2m']])(
    'formatEta(%s) = %s', (n, t) => expect(formatEta(n)).toBe(t));

  it.each([
    ['C:\\out\\Sales_2024-04-01_10-30-00.tgz', 'Sales'],
    ['/home/u/My_Data_2024-04-01_10-30-00.tgz', 'My_Data'],
    ['/home/u/Sales_2024-04-01.tgz', 'Sales_2024-04-01'],
    ['plain.tgz', 'plain'],
  ])('datasetNameOfArchive(%s) = %s', (p, n) => expect(datasetNameOfArchive(p)).toBe(n));

  it.each([
    ['s3://bkt/acme-users/a/b.tgz', undefined, { bucket: 'bkt', key: 'acme-users/a/b.tgz' }],
    ['https://s3.eu-west-2.amazonaws.com/bkt/a/b.tgz', undefined, { bucket: 'bkt', key: 'a/b.tgz' }],
    ['https://elsewhere.example/x', 'k1', { bucket: 'unknown', key: 'k1' }],
    ['', undefined, { bucket: 'unknown', key: 'unknown' }],
  ])('bucketAndKeyOf(%s)', (loc, key, want) => expect(bucketAndKeyOf(loc, key)).toEqual(want));

  it('takes only whole "-users" groups of exact case from a three-part token', () => {
    expect(clientGroupsOfToken(jwt({ 'cognito:groups': ['alpha-users', 'Alpha-Users', 'admins', 'beta-users'] }))).toEqual([
      'alpha-users', 'beta-users',
    ]);
    expect(clientGroupsOfToken('a.b')).toEqual([]);
    expect(clientGroupsOfToken('x.!!!.y')).toEqual([]);
  });
});

describe('pending uploads on load', () => {
  it('drops backend-kind entries without client or dataset and writes the rest back', () => {
    const { dataset_name: _, ...noDataset } = { ...backendEntry, upload_id: 'old' };
    storage.setItem(PENDING_UPLOADS_KEY, JSON.stringify([noDataset, backendEntry, directEntry]));
    const info = vi.spyOn(console, 'info');
    expect(loadPendingUploads().map((p) => p.upload_id)).toEqual(['up-b', 'up-d']);
    expect(info.mock.calls.flat().join(' ')).toContain('Removed 1 old paused upload(s) that are no longer valid');
    expect(JSON.parse(storage.getItem(PENDING_UPLOADS_KEY)!).map((p: { upload_id: string }) => p.upload_id)).toEqual(['up-b', 'up-d']);
  });

  it('reads unreadable content as an empty list', () => {
    storage.setItem(PENDING_UPLOADS_KEY, '{not json');
    expect(new UploadEngine(deps()).current.pendingUploads).toEqual([]);
  });
});

describe('starting an upload', () => {
  it.each([
    ['no token', { getIdToken: async () => null }, 'Cannot upload: No authentication token available.'],
    ['no client group', { getIdToken: async () => jwt({ 'cognito:groups': ['Alpha-Users'] }) },
      'User does not have any client groups. Contact administrator.'],
    ['a rejected command', { uploadViaBackendApi: async () => { throw new Error('Failed to upload via backend API: 403'); } },
      'Failed to upload via backend API: 403'],
  ])('fails with %s', async (_, over, error) => {
    const engine = new UploadEngine(deps(over as Partial<UploadDeps>));
    await engine.startUpload('/x/a.tgz', 'A');
    expect(engine.current).toMatchObject({ status: 'failed', error });
  });

  it('falls back to the access token and to the built-in endpoint', async () => {
    const calls: Calls = [];
    const engine = new UploadEngine(
      deps({ getIdToken: async () => null, getAccessToken: async () => jwt({ 'cognito:groups': ['acme-users'] }) }, calls),
    );
    await engine.startUpload('/x/a.tgz', 'A');
    expect(calls[0].slice(0, 2)).toEqual(['upload', 'https://uploads.example']);
    expect(calls[0][4]).toBe('acme-users');
  });

  it('offers several groups and sends the chosen whole group name', async () => {
    const calls: Calls = [];
    const engine = new UploadEngine(
      deps({ getIdToken: async () => jwt({ sub: 's', 'cognito:groups': ['alpha-users', 'beta-users'] }), uploadEndpoint: async () => 'https://cfg' }, calls),
    );
    await expect(engine.selectClient('beta-users')).resolves.toBeUndefined();
    expect(engine.current.error).toBe('Upload state lost. Please try again.');
    await engine.startUpload('/x/a.tgz', 'A');
    expect(engine.current).toMatchObject({ status: 'selecting-client', availableClients: ['alpha-users', 'beta-users'], error: null });
    expect(calls).toEqual([]);
    await engine.selectClient('beta-users');
    expect(calls).toEqual([['upload', 'https://cfg', expect.any(String), '/x/a.tgz', 'beta-users', 'A']]);
    expect(engine.current.selectedClient).toBe('beta-users');
  });
});

describe('results, pause and resume', () => {
  it('records a completed upload in the history and removes its pending entry', async () => {
    storage.setItem(PENDING_UPLOADS_KEY, JSON.stringify([backendEntry]));
    const result = { success: true, upload_id: 'up-b', location: 's3://bkt/acme-users/Sales.tgz', total_bytes: 25 * 1024 * 1024 };
    const engine = new UploadEngine(deps({ uploadViaBackendApi: async () => result }));
    await engine.startUpload('C:\\exports\\Sales.tgz', 'Sales');
    expect(engine.current).toMatchObject({ status: 'completed', result, pendingUploads: [] });
    expect(storage.getItem(PENDING_UPLOADS_KEY)).toBe('[]');
    const [log] = readUploadLogStore().logs;
    expect(log).toMatchObject({
      upload_id: 'up-b', filename: 'Sales.tgz', file_size: 25 * 1024 * 1024, user_id: 'user-1', client_id: 'acme-users',
      dataset_name: 'Sales', bucket_name: 'bkt', object_key: 'acme-users/Sales.tgz', part_size: 10_485_760, total_parts: 3,
      completed_parts: 3, status: 'completed', file_location: '',
    });
    expect(log.completed_at).toBeTruthy();
    expect(log.parts.map((p) => [p.status, p.etag])).toEqual([['completed', ''], ['completed', ''], ['completed', '']]);
  });

  it('stores a paused state once per upload id, placed last, and resumes the newest', async () => {
    storage.setItem(PENDING_UPLOADS_KEY, JSON.stringify([backendEntry, directEntry]));
    const calls: Calls = [];
    const paused = { ...backendEntry, total_bytes: 99 };
    const engine = new UploadEngine(
      deps({ uploadViaBackendApi: async () => ({ success: false, paused_state: JSON.stringify(paused) }) }, calls),
    );
    engine.onProgress({ upload_id: 'up-b', status: 'paused' } as never);
    expect(engine.current.status).toBe('paused');
    await engine.startUpload('C:\\exports\\Sales.tgz', 'Sales');
    expect(engine.current.status).toBe('paused');
    expect(JSON.parse(storage.getItem(PENDING_UPLOADS_KEY)!)).toEqual([directEntry, paused]);

    await engine.pauseUpload();
    expect(calls.at(-1)).toEqual(['pause', 'up-b']);
    await engine.resumeUpload();
    expect(calls.at(-1)).toEqual(['resumeBackend', JSON.stringify(paused), expect.any(String)]);
    await engine.resumePendingUpload(directEntry as never);
    expect(calls.at(-1)).toEqual(['resumeS3', JSON.stringify(directEntry), creds]);
  });

  it.each([
    ['an unparsable state', { success: false, paused_state: '{oops' }, null],
    ['a failed write', { success: false, paused_state: JSON.stringify(backendEntry) }, new Error('QuotaExceededError')],
  ])('fails to save the pause with %s', async (_, result, writeError) => {
    const engine = new UploadEngine(deps({ uploadViaBackendApi: async () => result }));
    storage.failWrites = writeError;
    await engine.startUpload('/x/a.tgz', 'A');
    expect(engine.current).toMatchObject({ status: 'failed', error: 'Failed to save pause state' });
  });

  it('leaves the status as it is for a result with neither state nor error', async () => {
    const engine = new UploadEngine(deps());
    await engine.startUpload('/x/a.tgz', 'A');
    expect(engine.current.status).toBe('uploading');
  });

  it.each([
    ['backend kind', backendEntry, { getIdToken: async () => null },
      'Cannot resume: Authentication token not available. Please log in again.'],
    ['direct kind', directEntry, { getCredentials: async () => null },
      'Cannot resume: AWS credentials not available. Please log in again.'],
  ])('cannot resume the %s without sign-in material', async (_, entry, over, error) => {
    const engine = new UploadEngine(deps(over as Partial<UploadDeps>));
    await engine.resumePendingUpload(entry as never);
    expect(engine.current).toMatchObject({ status: 'failed', error });
  });

  it('ends a completion whose pending removal cannot be stored with the storage error', async () => {
    storage.setItem(PENDING_UPLOADS_KEY, JSON.stringify([backendEntry]));
    const engine = new UploadEngine(deps({ resumeBackendApiUpload: async () => ({ success: true, upload_id: 'up-b', location: 'x' }) }));
    storage.failWrites = new Error('full');
    await engine.resumePendingUpload(backendEntry as never);
    expect(engine.current).toMatchObject({ status: 'failed', error: 'Storage operation failed: full' });
  });
});

describe('cancel', () => {
  it('aborts a direct-kind upload at the storage service and forgets it', async () => {
    storage.setItem(PENDING_UPLOADS_KEY, JSON.stringify([directEntry, backendEntry]));
    const calls: Calls = [];
    const engine = new UploadEngine(deps({}, calls));
    engine.onProgress({ upload_id: 'up-d', status: 'uploading' } as never);
    await engine.abortUpload();
    expect(calls).toEqual([['abort', 'up-d', 'bucket-d', 'k/d.tgz', creds]]);
    expect(engine.current).toMatchObject({ status: 'idle', progress: null });
    expect(engine.current.pendingUploads.map((p) => p.upload_id)).toEqual(['up-b']);
  });

  it('sends nothing for a backend-kind upload, nor without a current upload', async () => {
    storage.setItem(PENDING_UPLOADS_KEY, JSON.stringify([backendEntry]));
    const calls: Calls = [];
    const engine = new UploadEngine(deps({}, calls));
    await engine.abortUpload();
    expect(engine.current.status).toBe('idle');
    engine.onProgress({ upload_id: 'up-b', status: 'uploading' } as never);
    await engine.abortUpload();
    expect(calls).toEqual([]);
    expect(engine.current.pendingUploads).toEqual([]);
  });

  it('stops a running upload-service upload by pausing it, and drops its paused state and later events', async () => {
    const calls: Calls = [];
    let finish: (r: UploadResult) => void = () => {};
    const engine = new UploadEngine(
      deps({ uploadViaBackendApi: () => new Promise<UploadResult>((r) => (finish = r)) }, calls),
    );
    const started = engine.startUpload('/x/a.tgz', 'A');
    await new Promise((r) => setTimeout(r, 0));
    engine.onProgress({ upload_id: 'up-run', status: 'uploading', percentage: 10 } as never);
    await engine.abortUpload();
    expect(calls.filter((c) => c[0] !== 'upload')).toEqual([['pause', 'up-run']]);
    engine.onProgress({ upload_id: 'up-run', status: 'paused', percentage: 10 } as never);
    finish({ success: false, upload_id: 'up-run', paused_state: JSON.stringify({ ...backendEntry, upload_id: 'up-run' }) });
    await started;
    expect(engine.current).toMatchObject({ status: 'idle', progress: null, error: null, pendingUploads: [] });
    expect(storage.getItem(PENDING_UPLOADS_KEY)).toBe('[]');
  });
});
