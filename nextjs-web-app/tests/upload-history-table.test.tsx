// @vitest-environment jsdom
// The upload history tab over real records in the DOM's local storage.
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UploadHistoryTable, UploadHistoryTableProps } from '@/components/upload-history/UploadHistoryTable';
import { UploadLog, createUploadLog } from '@/lib/upload-history/upload-log';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
const text = () => container.textContent ?? '';

function show(props: UploadHistoryTableProps) {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(<UploadHistoryTable {...props} />));
}
const buttonsIn = (el: ParentNode, label: string) =>
  Array.from(el.querySelectorAll('button')).filter((b) => b.textContent === label);
const row = (id: string) => container.querySelector(`[data-upload-row="${id}"]`)!;

function record(n: number, patch: Partial<UploadLog> = {}): UploadLog {
  const at = new Date(Date.UTC(2025, 0, 1 + n)).toISOString();
  return {
    ...createUploadLog({
      uploadId: `upload-${String(n).padStart(2, '0')}-abcdef`,
      filename: `file${n}.zip`,
      fileSize: 1536,
      userId: 'user-1',
      clientId: 'acme-users',
      bucketName: 'b',
      objectKey: 'k',
      partSize: 768,
      totalParts: 2,
      datasetName: 'd',
    }),
    created_at: at,
    updated_at: at,
    ...patch,
  };
}
const seed = (logs: UploadLog[]) => localStorage.setItem('uploadLogs', JSON.stringify({ version: 1, logs }));
const stored = (): UploadLog[] => JSON.parse(localStorage.getItem('uploadLogs')!).logs;

beforeEach(() => {
  localStorage.clear();
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.restoreAllMocks();
});

describe('the upload history tab', () => {
  it('shows no uploads for an empty or corrupt value', () => {
    localStorage.setItem('uploadLogs', '{broken');
    show({ userId: 'user-1' });
    expect(text()).toContain('No uploads found');
  });

  it('pages by ten, newest first, and goes back to the first page when the filter changes', () => {
    seed(Array.from({ length: 12 }, (_, i) => record(i + 1)));
    show({ userId: 'user-1' });
    expect(text()).toContain('Showing 10 of 12 uploads');
    expect(text()).toContain('Page 1 of 2');
    expect(container.querySelector('[data-upload-row]')!.getAttribute('data-upload-row')).toBe('upload-12-abcdef');
    act(() => buttonsIn(container, 'Next')[0].click());
    expect(text()).toContain('Showing 2 of 12 uploads');
    expect(text()).toContain('Page 2 of 2');

    const input = container.querySelector<HTMLInputElement>('#history-filename')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'FILE1');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // file1, file10, file11, file12
    expect(text()).toContain('Showing 4 of 4 uploads');
    expect(text()).not.toContain('Page ');
  });

  it('lists only the user\'s records, or every record without a user', () => {
    seed([record(1), record(2, { user_id: 'user-2', client_id: 'beta-users' })]);
    show({ userId: 'user-1' });
    expect(text()).toContain('Showing 1 of 1 uploads');
    const clients = Array.from(container.querySelectorAll<HTMLOptionElement>('#history-client option')).map((o) => o.textContent);
    expect(clients).toEqual(['All', 'acme-users']);
    act(() => root.unmount());
    show({ userId: null });
    expect(text()).toContain('Showing 2 of 2 uploads');
  });

  it('offers the actions each status allows, and shows the details', () => {
    seed([
      record(1, {
        status: 'completed',
        completed_parts: 2,
        checksum_verified: true,
        file_checksum: '0123456789abcdef0123',
        completed_at: '2025-01-02T10:00:00.000Z',
        parts: [1, 2].map((n) => ({ part_number: n, size: 768, status: 'completed' as const, retry_count: 0, etag: n === 1 ? 'etag-0123456789abcdef' : undefined })),
      }),
      record(2, { status: 'failed', failed_parts: 1, last_error: 'part 2 failed' }),
    ]);
    show({ userId: 'user-1' });
    const completed = row('upload-01-abcdef');
    expect(completed.textContent).toContain('file1.zipupload-0');
    expect(completed.textContent).toContain('1.5 KB');
    expect(completed.textContent).toContain('Completed');
    expect(completed.textContent).toContain('2/2');
    expect(buttonsIn(completed, 'Resume')).toHaveLength(0);
    expect(buttonsIn(completed, 'Abort')).toHaveLength(0);
    expect(buttonsIn(completed, 'Delete')).toHaveLength(1);
    const failed = row('upload-02-abcdef');
    expect(['Resume', 'Retry', 'Abort'].map((l) => buttonsIn(failed, l).length)).toEqual([1, 1, 0]);

    act(() => buttonsIn(completed, '+')[0].click());
    const details = completed.nextElementSibling!.textContent!;
    expect(details).toContain('Parts2 total');
    expect(details).toContain('Completed Parts2 ✓');
    expect(details).toContain('Failed Parts0 ✗');
    expect(details).toContain('Checksum✓ 0123456789abcdef');
    expect(details).not.toContain('0123456789abcdef0');
    const parts = Array.from(completed.nextElementSibling!.querySelector('table')!.tBodies[0].rows).map((r) => r.textContent);
    expect(parts).toEqual(['1768 Bcompleted0etag-0123456789a', '2768 Bcompleted0—']);
    expect(buttonsIn(completed, '−')).toHaveLength(1);
  });

  it('aborts and deletes only after confirmation; resume runs the given handler', async () => {
    seed([record(1, { status: 'paused' }), record(2, { status: 'uploading' })]);
    let finish: () => void = () => {};
    const onResume = vi.fn(() => new Promise<void>((r) => (finish = r)));
    show({ userId: 'user-1', onResume });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true);

    act(() => buttonsIn(row('upload-01-abcdef'), 'Abort')[0].click());
    expect(confirm).toHaveBeenLastCalledWith('Are you sure you want to abort upload "file1.zip"?');
    expect(stored()[0].status).toBe('paused');
    act(() => buttonsIn(row('upload-01-abcdef'), 'Abort')[0].click());
    expect(stored()[0]).toMatchObject({ status: 'aborted', last_error: 'User aborted' });
    expect(buttonsIn(row('upload-01-abcdef'), 'Abort')).toHaveLength(0);

    act(() => buttonsIn(row('upload-01-abcdef'), 'Delete')[0].click());
    expect(confirm).toHaveBeenLastCalledWith('Are you sure you want to delete the history for "file1.zip"?');
    expect(stored().map((l) => l.upload_id)).toEqual(['upload-02-abcdef']);

    act(() => buttonsIn(row('upload-02-abcdef'), 'Resume')[0].click());
    expect(onResume).toHaveBeenCalledTimes(1);
    const busy = buttonsIn(row('upload-02-abcdef'), 'Resuming...');
    expect(busy).toHaveLength(1);
    expect(busy[0].disabled).toBe(true);
    await act(async () => finish());
    expect(buttonsIn(row('upload-02-abcdef'), 'Resume')).toHaveLength(1);
  });
});
