// The export run against the real back end: the page's command client
// talks to the headless host of the build (the folder picker answers with
// a temporary folder), the key service is the Python peer. One CSV source
// with a pseudonymised column is exported and packed into the dataset
// archive. Skipped when the host has not been built.
import { ChildProcessWithoutNullStreams, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { ExportService } from '@/lib/export/export-service';
import type { DataSet } from '@/lib/datasets/types';
import { installPage, removePage } from './support/page';

const repo = path.resolve(__dirname, '..', '..');
const hostPath =
  process.env.DAVEVOZORAR_HOST ?? path.join(path.resolve(repo, process.env.BUILD_DIR ?? 'build'), 'bin', 'davevozorar-host');
const haveHost = fs.existsSync(hostPath);

type Reply = { id?: number; ok?: unknown; err?: string; event?: string; payload?: Record<string, unknown> };

function firstLine(child: ChildProcessWithoutNullStreams): Promise<string> {
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`peer exited with ${code}`)));
  });
}

const b64url = (s: string) => Buffer.from(s).toString('base64url');
const token = `${b64url('{"alg":"RS256","typ":"JWT"}')}.${b64url(JSON.stringify({ sub: 'u1', 'cognito:groups': ['acme-users'], exp: 4102444800 }))}.c2ln`;

describe.skipIf(!haveHost)('the export run against the back end', () => {
  let dir: string;
  let peer: ChildProcessWithoutNullStreams;
  let child: ChildProcessWithoutNullStreams;
  const events: Reply[] = [];
  const waiting = new Map<number, (r: Reply) => void>();
  let next = 1;

  const call = async (cmd: string, args: unknown) => {
    const id = next++;
    const reply = await new Promise<Reply>((resolve) => {
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
    if (reply.err !== undefined) throw reply.err;
    return reply.ok;
  };

  beforeAll(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dv-export-'));
    peer = spawn('/usr/bin/python3', [path.join(repo, 'tests', 'peers', 'key_service.py'), '--port', '0', '--log', path.join(dir, 'kms.log')]);
    const port = (await firstLine(peer)).replace('LISTENING ', '');
    fs.mkdirSync(path.join(dir, 'resources'));
    fs.writeFileSync(path.join(dir, 'resources', 'config.json'), JSON.stringify({
      aws: { region: 'eu-west-2', cognito: { userPoolId: 'pool', userPoolClientId: 'client' }, kms: { keyPurpose: 'datasets' } },
      auth: { loginWith: { username: true, email: false, phone: false } },
      financialYear: { startMonth: 4, startDay: 1 },
      api: { uploadEndpoint: 'http://127.0.0.1:1', kmsEndpoint: `http://127.0.0.1:${port}` },
    }));
    child = spawn(hostPath, ['--resource-dir', path.join(dir, 'resources')], {
      env: { PATH: '/usr/bin:/bin', HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'config') } as unknown as NodeJS.ProcessEnv,
    });
    child.stderr.resume();
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const r = JSON.parse(line) as Reply;
      if (r.event) events.push(r);
      else if (typeof r.id === 'number') waiting.get(r.id)?.(r);
    });
  });

  afterAll(() => {
    child?.stdin.end();
    peer?.kill();
    removePage();
    vi.restoreAllMocks();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('exports a CSV source into the picked folder and leaves only the archive there', async () => {
    for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
    const out = path.join(dir, 'out');
    fs.mkdirSync(out);
    const input = path.join(dir, 'patients.csv');
    fs.writeFileSync(input, 'id,email\n1,ann@example.org\n2,bob@example.org\n');
    installPage({ shell: true, reply: (cmd, args) => (cmd === 'plugin:dialog|open' ? out : call(cmd, args)) });
    const at = new Date();
    const d: DataSet = {
      id: 'dataset_1765000000000', name: 'Ward Stats', description: '', periodStart: at, periodEnd: at, financialYear: 2025,
      spansMultipleYears: false, createdAt: at, updatedAt: at,
      dataSources: [{
        id: 'ds_1', name: 'Patients', type: 'csv', isActive: true, createdAt: at, updatedAt: at,
        configuration: {
          filePath: input, delimiter: ',', hasHeader: true,
          importConfiguration: {
            columns: [
              { name: 'id', originalType: 'integer', targetType: 'integer', shouldImport: true, shouldPseudonymize: false, shouldAnonymize: false },
              { name: 'email', originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: true, shouldAnonymize: false },
            ],
            totalColumns: 2, importedColumns: 2, pseudonymizedColumns: 1, anonymizedColumns: 0,
          },
        },
      }],
    };
    const service = new ExportService({ getIdToken: async () => token, selectedClient: () => 'acme' });
    const result = await service.exportDataSet(d, { outputDirectory: '', exportFormat: 'csv', includeHeaders: true });

    expect(result).toMatchObject({ success: true, successfulExports: 1, clientId: 'acme', keyRotated: false, outputDirectory: out });
    expect(result.exportResults[0]).toMatchObject({ filePath: path.join(out, 'Patients.csv'), rowCount: 2 });
    expect(result.encryptedDataKey).toBe(d.encryptedDataKey);
    expect(result.archivePath).toMatch(/\/Ward_Stats_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.tgz$/);
    expect(fs.readdirSync(out)).toEqual([path.basename(result.archivePath)]);
    const entries = execFileSync('tar', ['-tzf', result.archivePath], { encoding: 'utf8' }).trim().split('\n');
    expect(entries).toEqual(['Ward Stats/schema.json', 'Ward Stats/Patients.csv']);
    const csv = execFileSync('tar', ['-xzOf', result.archivePath, 'Ward Stats/Patients.csv'], { encoding: 'utf8' });
    expect(csv.split('\n')[0]).toBe('id,email_hash,email_encrypted,email_anonymized');
    expect(csv).not.toContain('ann@example.org');
    expect(events.some((e) => e.event === 'export-progress' && String(e.payload?.status).includes('completed'))).toBe(true);
  });
});
