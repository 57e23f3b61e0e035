// The requests these screens build, sent to the real back end (the
// headless host of the build) instead of a stand-in: a file protected with
// each password-key form decrypts through the decrypt run, the legacy form
// by its retry; a scanned folder goes back to the import as the page sends
// it; a connection test reaches the SQLite engine. The key service is the
// Python peer. Skipped when the host has not been built.
import { ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { derivePasswordKey, deriveLegacyPasswordKey } from '@/lib/crypto/password-key';
import { emptyForm, testRequest, withDbType } from '@/lib/connections/sql-connection';
import { CsvFileInfo, defaultConnection, defaultOptions, importRequest } from '@/lib/csv-import/csv-import';
import { DecryptCsvConfig, DecryptResult, runDecryption } from '@/lib/decrypt/decrypt-run';
import type { DataSet } from '@/lib/datasets/types';

const repo = path.resolve(__dirname, '..', '..');
// The build that scripts/test made (BUILD_DIR, relative to the project root), or another host named outright.
const hostPath =
  process.env.DAVEVOZORAR_HOST ?? path.join(path.resolve(repo, process.env.BUILD_DIR ?? 'build'), 'bin', 'davevozorar-host');
const haveHost = fs.existsSync(hostPath);

type Reply = { id?: number; ok?: unknown; err?: string; event?: string };

class Host {
  private next = 1;
  private waiting = new Map<number, (r: Reply) => void>();
  readonly events: Reply[] = [];
  constructor(private readonly child: ChildProcessWithoutNullStreams) {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const r = JSON.parse(line) as Reply;
      if (r.event) this.events.push(r);
      else if (typeof r.id === 'number') this.waiting.get(r.id)?.(r);
    });
  }
  // The command's value, or a rejection with its error text, as the page's bridge gives them.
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
const token = `${b64url('{"alg":"RS256","typ":"JWT"}')}.${b64url(JSON.stringify({ sub: 'u1', 'cognito:groups': ['acme-users'], exp: 4102444800 }))}.c2ln`;

describe.skipIf(!haveHost)('the screens against the back end', () => {
  let dir: string;
  let peer: ChildProcessWithoutNullStreams;
  let host: Host;
  let wrappedKey: string;

  beforeAll(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dv-screens-'));
    peer = spawn('/usr/bin/python3', [path.join(repo, 'tests', 'peers', 'key_service.py'), '--port', '0', '--log', path.join(dir, 'kms.log')]);
    const port = (await firstLine(peer)).replace('LISTENING ', '');
    fs.mkdirSync(path.join(dir, 'resources'));
    fs.writeFileSync(path.join(dir, 'resources', 'config.json'), JSON.stringify({
      aws: { region: 'eu-west-2', cognito: { userPoolId: 'pool', userPoolClientId: 'client' }, kms: { keyPurpose: 'datasets' } },
      auth: { loginWith: { username: true, email: false, phone: false } },
      financialYear: { startMonth: 4, startDay: 1 },
      api: { uploadEndpoint: 'http://127.0.0.1:1', kmsEndpoint: `http://127.0.0.1:${port}` },
    }));
    const child = spawn(hostPath, ['--resource-dir', path.join(dir, 'resources')], {
      env: { PATH: '/usr/bin:/bin', HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'config') } as unknown as NodeJS.ProcessEnv,
    });
    child.stderr.resume();
    host = new Host(child);
    wrappedKey = await host.call<string>('generate_dataset_key', { idToken: token, clientId: 'acme' });
  });

  afterAll(() => {
    host?.stop();
    peer?.kill();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  // A CSV export of one pseudonymised column, locked with `passwordHash`.
  async function protectedFile(name: string, passwordHash: string): Promise<string> {
    const input = path.join(dir, `${name}-in.csv`);
    const output = path.join(dir, 'exports', `${name}.csv`);
    fs.mkdirSync(path.dirname(output), { recursive: true });
    fs.writeFileSync(input, 'id,email\n1,ann@example.org\n2,bob@example.org\n');
    const result = await host.call<{ success: boolean }>('streaming_csv_export', {
      config: {
        input_file_path: input, output_file_path: output, delimiter: ',', has_headers: true, include_headers: true,
        columns: [
          { name: 'id', should_import: true, should_pseudonymize: false },
          { name: 'email', should_import: true, should_pseudonymize: true },
        ],
        encryption_enabled: true, id_token: token, client_id: 'acme', password_hash: passwordHash,
        encrypted_data_key: wrappedKey, anonymise_key: 'ab'.repeat(32),
      },
    });
    expect(result.success).toBe(true);
    return output;
  }

  function run(input: string, password: string) {
    const sent: DecryptCsvConfig[] = [];
    const dataset = { id: 'dataset_1765000000000', encryptedDataKey: wrappedKey } as DataSet;
    const form = {
      inputPath: input, outputFolder: fs.mkdtempSync(path.join(dir, "out-")),
      datasetId: dataset.id, password, delimiter: ',', hasHeaders: true,
      columns: [{ name: 'id', selected: false }, { name: 'email_encrypted', selected: true }],
    };
    const outcome = runDecryption(form, dataset, 'acme', {
      decryptCsv: (c) => (sent.push(c), host.call<DecryptResult>('decrypt_csv', { config: c })),
      getIdToken: async () => token,
    });
    return { outcome, sent, output: path.join(form.outputFolder, 'decrypted', path.basename(input)) };
  }

  it('decrypts a file locked with the current key at once, and one locked with the legacy key on the retry', async () => {
    const current = (await derivePasswordKey('horse battery', 'dataset_1765000000000'))!.derivedKeyHex;
    const legacy = (await deriveLegacyPasswordKey('horse battery', 'dataset_1765000000000')).derivedKeyHex;
    for (const [name, key, tries] of [['current', current, 1], ['legacy', legacy, 2]] as const) {
      const r = run(await protectedFile(name, key), 'horse battery');
      expect(await r.outcome, name).toMatchObject({ result: { success: true, total_rows_processed: 2 }, success: 'Successfully decrypted 2 rows' });
      expect(r.sent.map((s) => s.password_hash), name).toEqual([current, legacy].slice(0, tries));
      const text = fs.readFileSync(r.output, 'utf8');
      expect(text, name).toContain('ann@example.org');
      expect(text, name).toContain('bob@example.org');
    }
    expect(host.events.some((e) => e.event === 'decrypt-progress')).toBe(true);
  });

  it('reports a wrong password as a failed decryption after both key forms', async () => {
    const key = (await derivePasswordKey('right', 'dataset_1765000000000'))!.derivedKeyHex;
    const r = run(await protectedFile('wrong', key), 'wrong');
    const outcome = await r.outcome;
    expect(outcome).toMatchObject({ result: { success: false }, error: { message: 'Decryption failed' } });
    expect(r.sent).toHaveLength(2);
    expect(fs.existsSync(r.output)).toBe(false);
  });

  it('sends a scanned folder back to the import, the chosen delimiter in place', async () => {
    const folder = path.join(dir, 'import');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'tabbed.csv'), 'a\tb\n1\tx\n2\ty\n');
    const files = await host.call<CsvFileInfo[]>('scan_csv_folder', { folderPath: folder, autoDetectDelimiter: true, previewRows: 100 });
    expect(files.map((f) => [f.file_name, f.detected_delimiter])).toEqual([['tabbed.csv', '\t']]);
    // No SQL Server listens on port 1: the import's own connection test fails,
    // which it can only report once it has read the whole request.
    const connection = { ...defaultConnection(), port: 1, host: '127.0.0.1', database: 'staging', username: 'sa', password: 'pw' };
    const request = importRequest(folder, connection, defaultOptions(), files, { [files[0].file_path]: ';' }, 100);
    const result = await host.call<{ success: boolean; files_processed: number }>('import_csv_to_sqlserver', { config: request });
    expect(result).toMatchObject({ success: false, files_processed: 0 });
  });

  it('tests a SQLite connection of the form through its connection string', async () => {
    const file = path.join(dir, 'data.sqlite');
    fs.writeFileSync(file, '');
    const form = { ...withDbType(emptyForm(), 'sqlite'), database: 'data', useConnectionString: true, connectionString: file };
    const result = await host.call<{ success: boolean; message: string }>('test_database_connection', { config: testRequest(form) });
    expect(result).toMatchObject({ success: true, message: `Connected successfully to SQLite database: ${file}` });
  });
});
