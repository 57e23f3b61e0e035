// The upload hook's engine against the real back end (the headless host of
// the build) with the upload-service and storage peers: an upload paused
// while a part is in flight is kept as a pending upload, and a new engine
// (a reopened screen) resumes it to the stored object and a history record.
// Skipped when the host has not been built.
import { ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from './support/page';
import { readUploadLogStore } from '@/lib/upload-history/upload-log';
import { PENDING_UPLOADS_KEY } from '@/lib/uploads/pending-uploads';
import { UploadDeps, UploadEngine, UploadProgress, UploadResult } from '@/lib/uploads/upload-engine';

const repo = path.resolve(__dirname, '..', '..');
const hostPath =
  process.env.DAVEVOZORAR_HOST ?? path.join(path.resolve(repo, process.env.BUILD_DIR ?? 'build'), 'bin', 'davevozorar-host');
const haveHost = fs.existsSync(hostPath);

type Reply = { id?: number; ok?: unknown; err?: string; event?: string; payload?: unknown };

class Host {
  private next = 1;
  private waiting = new Map<number, (r: Reply) => void>();
  onEvent: (name: string, payload: unknown) => void = () => {};
  constructor(private readonly child: ChildProcessWithoutNullStreams) {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const r = JSON.parse(line) as Reply;
      if (r.event) this.onEvent(r.event, r.payload);
      else if (typeof r.id === 'number') this.waiting.get(r.id)?.(r);
    });
  }
  async call<T>(cmd: string, args: unknown): Promise<T> {
    const id = this.next++;
    const reply = await new Promise<Reply>((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
    if (reply.err !== undefined) throw reply.err;
    return reply.ok as T;
  }
  stop() {
    this.child.stdin.end();
  }
}

function firstLine(child: ChildProcessWithoutNullStreams): Promise<string> {
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`peer exited with ${code}`)));
  });
}

const b64url = (s: string) => Buffer.from(s).toString('base64url');
const token = `${b64url('{"alg":"RS256"}')}.${b64url(JSON.stringify({ sub: 'u1', 'cognito:groups': ['acme-users'] }))}.c2ln`;

describe.skipIf(!haveHost)('uploads against the back end', () => {
  let dir: string;
  let s3: ChildProcessWithoutNullStreams;
  let service: ChildProcessWithoutNullStreams;
  let serviceUrl: string;
  let host: Host;
  let storage: MemoryStorage;

  beforeAll(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dv-uploads-'));
    const peers = path.join(repo, 'tests', 'peers');
    fs.mkdirSync(path.join(dir, 'store'));
    // Slow part sends, so that the pause lands while a part is in flight.
    s3 = spawn('/usr/bin/python3', [path.join(peers, 's3.py'), '--port', '0', '--log', path.join(dir, 's3.log'),
      '--store', path.join(dir, 'store'), '--secret', 'presign', '--delay', 'put=0.3']);
    const s3Port = (await firstLine(s3)).replace('LISTENING ', '');
    service = spawn('/usr/bin/python3', [path.join(peers, 'upload_service.py'), '--port', '0', '--log', path.join(dir, 'service.log'),
      '--token', token, '--s3-url', `http://127.0.0.1:${s3Port}`, '--secret', 'presign']);
    serviceUrl = `http://127.0.0.1:${(await firstLine(service)).replace('LISTENING ', '')}`;
    const child = spawn(hostPath, [], {
      env: { PATH: '/usr/bin:/bin', HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'config') } as unknown as NodeJS.ProcessEnv,
    });
    child.stderr.resume();
    host = new Host(child);
  });

  afterAll(() => {
    host?.stop();
    s3?.kill();
    service?.kill();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  beforeEach(() => {
    storage = new MemoryStorage();
    vi.stubGlobal('localStorage', storage);
    for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  });

  function engine(): UploadEngine {
    const deps: UploadDeps = {
      uploadViaBackendApi: (apiUrl, authToken, archivePath, clientId, datasetName) =>
        host.call<UploadResult>('upload_to_s3_via_backend_api', { apiUrl, authToken, archivePath, clientId, datasetName }),
      resumeBackendApiUpload: (uploadStateJson, authToken) =>
        host.call<UploadResult>('resume_backend_api_upload_cmd', { uploadStateJson, authToken }),
      pauseS3Upload: (uploadId) => host.call('pause_s3_upload', { uploadId }),
      resumeS3Upload: () => Promise.reject(new Error('not used')),
      abortS3Upload: () => Promise.reject(new Error('not used')),
      getIdToken: async () => token,
      getAccessToken: async () => null,
      getCredentials: async () => null,
      uploadEndpoint: async () => serviceUrl,
      defaultEndpoint: 'http://127.0.0.1:1',
    };
    const e = new UploadEngine(deps);
    host.onEvent = (name, payload) => {
      if (name === 'upload-progress') e.onProgress(payload as UploadProgress);
    };
    return e;
  }

  it('pauses an upload in flight, and a reopened view resumes it to the whole object', async () => {
    const archive = path.join(dir, 'Sales_2024-04-01_10-30-00.tgz');
    const size = 2 * 10_485_760 + 4321;
    fs.writeFileSync(archive, crypto.randomBytes(size));

    const first = engine();
    let paused = false;
    const seen: string[] = [];
    first.subscribe((s) => {
      if (s.progress) seen.push(s.progress.status);
      if (!paused && s.status === 'uploading' && s.progress) {
        paused = true;
        void first.pauseUpload();
      }
    });
    await first.startUpload(archive, 'Sales');
    expect(first.current).toMatchObject({ status: 'paused', error: null, selectedClient: 'acme-users' });
    expect(seen.at(-1)).toBe('paused');
    const [entry] = JSON.parse(storage.getItem(PENDING_UPLOADS_KEY)!);
    expect(entry).toMatchObject({ archive_path: archive, total_bytes: size, total_parts: 3, client_id: 'acme-users', dataset_name: 'Sales', api_url: serviceUrl });

    const second = engine();
    expect(second.current.pendingUploads).toEqual([entry]);
    await second.resumeUpload();
    expect(second.current).toMatchObject({ status: 'completed', pendingUploads: [] });
    const location = String(second.current.result!.location);
    const object = fs.readFileSync(path.join(dir, 'store', location.replace(/^http:\/\/[^/]+\//, '')));
    expect(object.equals(fs.readFileSync(archive))).toBe(true);
    expect(storage.getItem(PENDING_UPLOADS_KEY)).toBe('[]');
    // The resumed view has no upload context of its own: only a started upload is recorded.
    expect(readUploadLogStore().logs).toEqual([]);
  }, 30_000);

  it('records an upload that completes in one go', async () => {
    const archive = path.join(dir, 'small.tgz');
    fs.writeFileSync(archive, 'tiny archive');
    const e = engine();
    await e.startUpload(archive, 'Small');
    expect(e.current.status).toBe('completed');
    const [log] = readUploadLogStore().logs;
    expect(log).toMatchObject({
      upload_id: e.current.result!.upload_id, filename: 'small.tgz', file_size: 12, user_id: 'u1', client_id: 'acme-users',
      dataset_name: 'Small', status: 'completed', total_parts: 1, completed_parts: 1, bucket_name: 'unknown',
    });
  }, 30_000);
});
