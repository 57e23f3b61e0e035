// The upload history records in local storage: reading damaged values,
// writing through the guarded storage, queries with their filters, order
// and pages, resume information, and the tab's byte sizes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  UploadLog,
  addUploadLog,
  createUploadLog,
  deleteUploadLog,
  formatHistoryBytes,
  getResumeInfo,
  markUploadAborted,
  newLogId,
  queryUploadLogs,
  readUploadLogStore,
} from '@/lib/upload-history/upload-log';
import { installPage, MemoryStorage, removePage } from './support/page';

let local: MemoryStorage;
beforeEach(() => {
  local = new MemoryStorage();
  installPage();
  Object.assign(globalThis, { localStorage: local });
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  delete (globalThis as Record<string, unknown>).localStorage;
  removePage();
  vi.restoreAllMocks();
});

const stored = () => JSON.parse(local.getItem('uploadLogs')!);

function record(id: string, patch: Partial<UploadLog> = {}): UploadLog {
  return {
    ...createUploadLog(
      {
        uploadId: id,
        filename: `${id}.zip`,
        fileSize: 100,
        userId: 'user-1',
        clientId: 'acme',
        bucketName: 'b',
        objectKey: `k/${id}`,
        partSize: 50,
        totalParts: 2,
        datasetName: 'd',
      },
      new Date('2025-01-01T00:00:00.000Z'),
    ),
    ...patch,
  };
}

describe('the stored value', () => {
  it.each([
    ['absent', null],
    ['unreadable', '{not json'],
    ['not an object', '7'],
    ['logs not a list', '{"version":1,"logs":{"a":1}}'],
  ])('%s reads as an empty store and is replaced at the next write', (_name, text) => {
    if (text !== null) local.setItem('uploadLogs', text);
    expect(readUploadLogStore()).toEqual({ version: 1, logs: [] });
    addUploadLog(record('u1'));
    expect(stored().version).toBe(1);
    expect(stored().logs.map((l: UploadLog) => l.upload_id)).toEqual(['u1']);
  });

  it('a failed write is logged and dropped', () => {
    local.failWrites = new Error('QuotaExceededError');
    expect(() => addUploadLog(record('u1'))).not.toThrow();
    expect(local.getItem('uploadLogs')).toBeNull();
    expect(console.error).toHaveBeenCalled();
  });
});

describe('records', () => {
  it('makes a pending record with one pending part per part', () => {
    const log = createUploadLog(
      { uploadId: 'u', filename: 'f', fileSize: 5, userId: 'x', clientId: 'c-users', bucketName: 'b', objectKey: 'k', partSize: 3, totalParts: 2, datasetName: 'd' },
      new Date('2025-02-03T04:05:06.000Z'),
    );
    expect(log).toEqual({
      upload_id: 'u', log_id: log.log_id, filename: 'f', file_location: '', file_size: 5, user_id: 'x', client_id: 'c-users',
      dataset_name: 'd', bucket_name: 'b', object_key: 'k', part_size: 3, total_parts: 2,
      parts: [
        { part_number: 1, size: 3, status: 'pending', retry_count: 0 },
        { part_number: 2, size: 3, status: 'pending', retry_count: 0 },
      ],
      status: 'pending', checksum_verified: false, created_at: '2025-02-03T04:05:06.000Z', updated_at: '2025-02-03T04:05:06.000Z',
      completed_parts: 0, failed_parts: 0,
    });
    expect(log.log_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newLogId(() => 0.999)).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(newLogId(() => 0)).toBe('00000000-0000-4000-8000-000000000000');
  });

  it('marks a record aborted, keeping updated_at, and deletes it', () => {
    addUploadLog(record('u1'));
    addUploadLog(record('u2'));
    markUploadAborted('u1', 'User aborted', { now: () => new Date('2025-03-01T00:00:00.000Z') });
    markUploadAborted('missing');
    expect(stored().logs[0]).toMatchObject({
      status: 'aborted',
      completed_at: '2025-03-01T00:00:00.000Z',
      last_error: 'User aborted',
      updated_at: '2025-01-01T00:00:00.000Z',
    });
    expect(console.info).toHaveBeenCalledWith(expect.stringContaining('Upload log not found: missing'));
    deleteUploadLog('u1');
    expect(stored().logs.map((l: UploadLog) => l.upload_id)).toEqual(['u2']);
  });
});

describe('queryUploadLogs', () => {
  beforeEach(() => {
    const at = (d: number) => `2025-01-${String(d).padStart(2, '0')}T10:00:00.000Z`;
    [
      record('a', { filename: 'Alpha.zip', status: 'completed', created_at: at(1), updated_at: at(9) }),
      record('b', { filename: 'beta.ZIP', status: 'failed', failed_parts: 1, created_at: at(3), updated_at: at(4) }),
      record('c', { filename: 'gamma.zip', status: 'paused', client_id: 'other', created_at: at(2), updated_at: at(8) }),
      record('d', { filename: 'delta.zip', status: 'uploading', user_id: 'user-2', created_at: at(4), updated_at: at(5) }),
    ].forEach((r) => addUploadLog(r));
  });
  const ids = (page: { logs: UploadLog[] }) => page.logs.map((l) => l.upload_id);

  it.each([
    ['everything, newest first', {}, ['d', 'b', 'c', 'a']],
    ['one status', { status: 'failed' }, ['b']],
    ['a list of statuses', { status: ['paused', 'completed'] }, ['c', 'a']],
    ['client', { client_id: 'other' }, ['c']],
    ['user', { user_id: 'user-1' }, ['b', 'c', 'a']],
    ['file name, any case', { filename_contains: 'ZiP' }, ['d', 'b', 'c', 'a']],
    ['file name part', { filename_contains: 'ALP' }, ['a']],
    ['with failed parts', { has_failed_parts: true }, ['b']],
    ['without failed parts', { has_failed_parts: false }, ['d', 'c', 'a']],
    ['inclusive dates', { date_from: '2025-01-02T10:00:00.000Z', date_to: new Date('2025-01-03T10:00:00.000Z') }, ['b', 'c']],
  ] as const)('filters: %s', (_name, filter, expected) => {
    expect(ids(queryUploadLogs(filter as never))).toEqual(expected);
  });

  it('sorts by the chosen field and pages', () => {
    expect(ids(queryUploadLogs({}, 50, 0, 'updated_at', 'desc'))).toEqual(['a', 'c', 'd', 'b']);
    expect(ids(queryUploadLogs({}, 50, 0, 'created_at', 'asc'))).toEqual(['a', 'c', 'b', 'd']);
    expect(queryUploadLogs({}, 3, 0)).toMatchObject({ total: 4, has_more: true });
    const second = queryUploadLogs({}, 3, 3);
    expect([ids(second), second.total, second.has_more]).toEqual([['a'], 4, false]);
  });
});

describe('getResumeInfo', () => {
  it('lists missing and failed parts and decides whether the upload can resume', () => {
    addUploadLog(
      record('u', {
        status: 'failed',
        total_parts: 3,
        file_location: '/tmp/a.zip',
        parts: [
          { part_number: 1, size: 5, status: 'completed', retry_count: 0, etag: 'e1' },
          { part_number: 2, size: 5, status: 'failed', retry_count: 2 },
          { part_number: 3, size: 5, status: 'permanently_failed', retry_count: 5 },
        ],
      }),
    );
    expect(getResumeInfo('u')).toEqual({
      upload_id: 'u',
      total_parts: 3,
      completed_parts: 1,
      failed_parts: 2,
      missing_parts: [2, 3],
      parts_with_errors: [
        { part_number: 2, size: 5, status: 'failed', retry_count: 2 },
        { part_number: 3, size: 5, status: 'permanently_failed', retry_count: 5 },
      ],
      can_resume: true,
      file_location: '/tmp/a.zip',
    });
    // The storage service's own list wins over the record's part states.
    expect(getResumeInfo('u', [{ part_number: 2 }, { part_number: 3 }])).toMatchObject({ completed_parts: 2, missing_parts: [1] });
    expect(getResumeInfo('nothing')).toBeUndefined();
  });

  it.each([
    ['completed', 'completed', 'pending', false],
    ['aborted', 'aborted', 'pending', false],
    ['paused', 'paused', 'pending', true],
    ['every part permanently failed', 'failed', 'permanently_failed', false],
  ] as const)('%s', (_name, status, partStatus, canResume) => {
    addUploadLog(
      record('u', {
        status,
        parts: [1, 2].map((n) => ({ part_number: n, size: 50, status: partStatus, retry_count: 0 })),
      }),
    );
    expect(getResumeInfo('u')!.can_resume).toBe(canResume);
  });
});

describe('formatHistoryBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1234567, '1.18 MB'],
    [10 * 1024 ** 3, '10 GB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%d bytes', (bytes, text) => expect(formatHistoryBytes(bytes)).toBe(text));
});
