// @vitest-environment jsdom
// The Cloud Uploads screen and the upload panel rendered in a DOM inside the
// real provider tree, with a stand-in for the desktop shell's bridge that
// records each command and delivers "upload-progress" events to the page.
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import shipped from '@/public/config.json';
import { AppFrame } from '@/components/shell/AppFrame';
import { SpaRouter } from '@/components/shell/SpaRouter';
import { UploadPanel } from '@/components/uploads/UploadPanel';
import { noSignInSource, registerSignInSource } from '@/lib/auth/sign-in-source';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
type Call = { cmd: string; args: Record<string, unknown> };
let calls: Call[];
let listeners: Map<string, (e: { payload: unknown }) => void>;

function installShell(reply: (cmd: string, args: Record<string, unknown>) => unknown) {
  calls = [];
  listeners = new Map();
  (window as unknown as Record<string, unknown>).__DAVEVOZORAR__ = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      const copy = JSON.parse(JSON.stringify(args));
      calls.push({ cmd, args: copy });
      return reply(cmd, copy);
    },
    listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    emit: async () => null,
  };
}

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

const text = () => container.textContent ?? '';
const button = (caption: string) => {
  const b = Array.from(container.querySelectorAll('button')).find((x) => x.textContent?.trim() === caption);
  if (!b) throw new Error(`no button "${caption}" in: ${text()}`);
  return b;
};
const byId = <T extends HTMLElement>(id: string) => container.querySelector(`#${id}`) as T;
const click = (el: HTMLElement) => act(() => el.click());
const progress = (payload: Record<string, unknown>) => act(() => listeners.get('upload-progress')!({ payload }));

function jwt(payload: Record<string, unknown>): string {
  const b64 = (s: string) => Buffer.from(s).toString('base64url');
  return `${b64('{"alg":"none"}')}.${b64(JSON.stringify(payload))}.sig`;
}

function signIn(groups: string[]) {
  registerSignInSource({
    readSession: async () => ({ user: { username: 'u', userId: 'user-1' }, clientIds: ['alpha', 'beta'] }),
    getIdToken: async () => jwt({ sub: 'user-1', 'cognito:groups': groups }),
    signOutEverywhere: async () => {},
  });
  sessionStorage.setItem('selected-client', 'alpha');
}

const frame = (cmd: string): unknown => (cmd === 'load_config' ? JSON.parse(JSON.stringify(shipped)) : null);

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  vi.stubGlobal('fetch', async () => ({ ok: true, status: 200, statusText: 'OK', json: async () => JSON.parse(JSON.stringify(shipped)) }));
  window.location.hash = '';
  sessionStorage.clear();
  localStorage.clear();
});
afterEach(async () => {
  act(() => root.unmount());
  container.remove();
  await new Promise((r) => setTimeout(r, 150));
  delete (window as unknown as Record<string, unknown>).__DAVEVOZORAR__;
  registerSignInSource(noSignInSource);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const paused = {
  upload_id: 'up-1', bucket_name: 'bkt', object_key: 'beta-users/Sales.tgz', api_url: 'https://u', archive_path: 'C:\\out\\Sales_2024-04-01_10-30-00.tgz',
  total_bytes: 3 * 10_485_760, total_parts: 3, client_id: 'beta-users', dataset_name: 'Sales',
};

describe('the Cloud Uploads screen', () => {
  it('uploads a picked archive for the chosen client, pauses, and resumes it after the screen is reopened', async () => {
    let finish: (v: unknown) => void = () => {};
    installShell((cmd) => {
      if (cmd === 'plugin:dialog|open') return paused.archive_path;
      if (cmd === 'upload_to_s3_via_backend_api') return new Promise((r) => (finish = r));
      if (cmd === 'resume_backend_api_upload_cmd') {
        return { success: true, upload_id: 'up-1', location: 's3://bkt/beta-users/Sales.tgz', total_bytes: paused.total_bytes };
      }
      return frame(cmd);
    });
    signIn(['alpha-users', 'beta-users']);
    window.location.hash = '#/data-extract/uploads';
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the screen', () => text().includes('Cloud Uploads') && text().includes('No uploads in progress'));
    expect(button('Upload to S3').disabled).toBe(true);

    click(button('Browse...'));
    await until('the chosen file', () => byId<HTMLInputElement>('upload-dataset').value === 'Sales');
    expect(byId<HTMLInputElement>('upload-archive').value).toBe(paused.archive_path);
    click(button('Upload to S3'));
    await until('the client choice', () => text().includes('Select Client'));
    click(button('beta-users'));
    await until('the upload call', () => calls.some((c) => c.cmd === 'upload_to_s3_via_backend_api'));
    expect(calls.find((c) => c.cmd === 'upload_to_s3_via_backend_api')!.args).toMatchObject({
      apiUrl: shipped.api.uploadEndpoint, archivePath: paused.archive_path, clientId: 'beta-users', datasetName: 'Sales',
    });
    expect(text()).toContain('Preparing upload...');

    progress({ upload_id: 'up-1', total_bytes: paused.total_bytes, uploaded_bytes: 10_485_760, current_part: 2, total_parts: 3,
      status: 'uploading', percentage: 33.333, speed_bytes_per_sec: 1_048_576, eta_seconds: 20 });
    expect(text()).toContain('Uploading...');
    expect(text()).toContain('33.3%');
    expect(text()).toContain('Part 2 / 3');
    expect(text()).toContain('10 MB / 30 MB');
    expect(text()).toContain('1 MB/s · ETA: 20s');
    expect(text()).not.toContain('Upload Archive');
    click(button('Pause'));
    await until('the pause call', () => calls.some((c) => c.cmd === 'pause_s3_upload'));
    expect(calls.find((c) => c.cmd === 'pause_s3_upload')!.args).toEqual({ uploadId: 'up-1' });
    progress({ upload_id: 'up-1', total_bytes: paused.total_bytes, uploaded_bytes: 10_485_760, current_part: 2, total_parts: 3,
      status: 'paused', percentage: 33.333, speed_bytes_per_sec: 0, eta_seconds: 0 });
    expect(text()).toContain('Upload Paused');
    await act(async () => finish({ success: false, upload_id: 'up-1', paused_state: JSON.stringify(paused) }));
    await until('the pending entry', () => text().includes('Pending Uploads'));
    expect(button('Discard').disabled).toBe(true);

    // Closed and reopened: a new hook instance finds the entry in storage.
    act(() => root.unmount());
    container.remove();
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the reopened screen', () => text().includes('Pending Uploads'));
    expect(text()).toContain('Sales_2024-04-01_10-30-00.tgz');
    expect(text()).toContain('3 parts • 30 MB');
    expect(text()).toContain('Backend API upload');
    click(button('Resume'));
    await until('the completed upload', () => text().includes('Upload completed'));
    expect(JSON.parse(calls.find((c) => c.cmd === 'resume_backend_api_upload_cmd')!.args.uploadStateJson as string)).toEqual(paused);
    expect(text()).toContain('Location: s3://bkt/beta-users/Sales.tgz');
    expect(text()).toContain('Size: 30 MB');
    expect(text()).not.toContain('Pending Uploads');
    expect(localStorage.getItem('pendingS3Uploads')).toBe('[]');
  });

  it('resumes a pending upload from the history tab, filtered to the signed-in user', async () => {
    const log = (upload_id: string, user_id: string, filename: string) => ({
      upload_id, log_id: upload_id, filename, file_location: '', file_size: 10, user_id, client_id: 'beta-users', dataset_name: 'D',
      bucket_name: 'b', object_key: 'k', part_size: 10, total_parts: 1, parts: [], status: 'failed', checksum_verified: false,
      created_at: '2026-01-01T10:00:00.000Z', updated_at: '2026-01-01T10:00:00.000Z', completed_parts: 0, failed_parts: 1,
    });
    localStorage.setItem('uploadLogs', JSON.stringify({ version: 1, logs: [log('up-1', 'user-1', 'mine.tgz'), log('up-9', 'other', 'theirs.tgz')] }));
    localStorage.setItem('pendingS3Uploads', JSON.stringify([paused]));
    installShell((cmd) => (cmd === 'resume_backend_api_upload_cmd' ? new Promise(() => {}) : frame(cmd)));
    signIn(['beta-users']);
    window.location.hash = '#/data-extract/uploads';
    show(<AppFrame><SpaRouter /></AppFrame>);
    await until('the screen', () => text().includes('Current Uploads'));
    click(button('Upload History'));
    await until('the user filter', () => text().includes('mine.tgz') && !text().includes('theirs.tgz'));
    click(button('Retry'));
    await until('the resume call', () => calls.some((c) => c.cmd === 'resume_backend_api_upload_cmd'));
    expect(JSON.parse(calls.find((c) => c.cmd === 'resume_backend_api_upload_cmd')!.args.uploadStateJson as string).upload_id).toBe('up-1');
  });
});

describe('the upload panel', () => {
  it('tells the dialog about a failure and offers a retry', async () => {
    installShell((cmd) => (cmd === 'upload_to_s3_via_backend_api' ? Promise.reject('403 Forbidden') : frame(cmd)));
    signIn(['acme-users']);
    const onUploadError = vi.fn();
    show(<AppFrame><UploadPanel archivePath="/x/a.tgz" datasetName="A" onUploadError={onUploadError} /></AppFrame>);
    await until('the panel', () => text().includes('Upload Archive to S3'));
    expect(text()).toContain('Upload to Cloud Storage');
    click(button('Upload Archive to S3'));
    await until('the failure', () => text().includes('Upload failed'));
    expect(text()).toContain('Failed to upload via backend API: 403 Forbidden');
    expect(onUploadError).toHaveBeenCalledWith('Failed to upload via backend API: 403 Forbidden');
    expect(calls.find((c) => c.cmd === 'upload_to_s3_via_backend_api')!.args.clientId).toBe('acme-users');
    expect(button('Retry Upload')).toBeTruthy();
  });
});
