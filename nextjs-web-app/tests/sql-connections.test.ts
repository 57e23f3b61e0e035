// Saved SQL connections: the conversions to the application's connection
// record, the store over a storage stand-in (passwords never written, an
// old stored password scrubbed on read, failures as the hook's texts) and
// the form's rules.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SqlConnectionStore } from '@/lib/connections/connection-store';
import {
  SqlConnection,
  SqlConnectionValues,
  connectionToDatabaseConfig,
  emptyForm,
  formFor,
  numberEntry,
  saveProblem,
  savedValues,
  sourceConfigToDatabaseConfig,
  testProblem,
  testRequest,
  withDbType,
} from '@/lib/connections/sql-connection';
import type { BrowserStorageLike } from '@/lib/storage/browser-storage';

function storage(initial: Record<string, string> = {}) {
  const items = { ...initial };
  const s = {
    items,
    failWrites: false,
    writes: 0,
    getItem: (k: string) => items[k] ?? null,
    setItem: (k: string, v: string) => {
      if (s.failWrites) throw new Error('Storage operation failed: QuotaExceededError');
      s.writes++;
      items[k] = v;
    },
    removeItem: (k: string) => void delete items[k],
    clear: () => {},
  };
  return s;
}

const values = (changes: Partial<SqlConnectionValues> = {}): SqlConnectionValues => ({
  ...emptyForm(), name: 'HR', database: 'hr', username: 'sa', password: 'S3cret!', ...changes,
});

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});

describe('conversions to DatabaseConfig', () => {
  it('copies a saved connection, the connection string only when it is in use, absent keys absent', () => {
    const base = { ...values(), schema: undefined, sslMode: undefined, trustServerCertificate: undefined, connectionTimeout: undefined, named_pipe_path: undefined };
    expect(connectionToDatabaseConfig({ ...base, connectionString: 'Server=x' })).toEqual({
      db_type: 'sqlserver', host: 'localhost', port: 1433, database: 'hr', username: 'sa', password: 'S3cret!',
      use_connection_string: false, auth_method: 'sql', connection_method: 'tcp',
    });
    expect(connectionToDatabaseConfig({ ...base, useConnectionString: true, connectionString: 'Server=x', schema: 'dbo', sslMode: 'require', trustServerCertificate: true, connectionTimeout: 5, named_pipe_path: '\\\\.\\pipe\\q' }))
      .toMatchObject({ connection_string: 'Server=x', use_connection_string: true, schema: 'dbo', ssl_mode: 'require', trust_server_certificate: true, connection_timeout: 5, named_pipe_path: '\\\\.\\pipe\\q' });
  });

  it("fills a data source's settings with the defaults of a new source", () => {
    expect(sourceConfigToDatabaseConfig({})).toEqual({
      db_type: 'postgresql', host: 'localhost', port: 5432, database: '', username: '', password: '', use_connection_string: false,
    });
    expect(sourceConfigToDatabaseConfig({ dbType: 'mysql', port: 3307, connectionString: 'ignored', schema: 's' }))
      .toEqual({ db_type: 'mysql', host: 'localhost', port: 3307, database: '', username: '', password: '', use_connection_string: false, schema: 's' });
  });
});

describe('the connection store', () => {
  it('never writes a password, keeps it in memory until the next read, and restores dates', () => {
    const s = storage();
    const store = new SqlConnectionStore(s as BrowserStorageLike, () => new Date('2026-01-02T03:04:05.000Z'));
    store.loadConnections();
    const created = store.createConnection(values())!;
    expect(created.id).toMatch(/^sqlconn_1767323045000_[0-9a-z]{1,9}$/);
    expect(JSON.parse(s.items.sqlConnections)).toEqual([expect.objectContaining({ password: '', createdAt: '2026-01-02T03:04:05.000Z' })]);
    expect(store.getConnectionById(created.id)?.password).toBe('S3cret!');

    store.loadConnections();
    const read = store.getConnectionById(created.id)!;
    expect(read.password).toBe('');
    expect(read.createdAt).toBeInstanceOf(Date);
    expect(read.updatedAt.getTime()).toBe(created.updatedAt.getTime());
  });

  it('rewrites a stored list that still holds a password', () => {
    const old = [{ ...values(), id: 'sqlconn_1_a', createdAt: '2025-01-01T00:00:00.000Z', updatedAt: '2025-01-01T00:00:00.000Z', lastTestedAt: '2025-01-01T00:00:00.000Z' }];
    const s = storage({ sqlConnections: JSON.stringify(old) });
    const store = new SqlConnectionStore(s as BrowserStorageLike);
    store.loadConnections();
    expect(s.items.sqlConnections).not.toContain('S3cret!');
    expect(JSON.parse(s.items.sqlConnections)[0]).toMatchObject({ id: 'sqlconn_1_a', password: '', username: 'sa' });
    expect(store.state.connections[0].lastTestedAt).toEqual(new Date('2025-01-01T00:00:00.000Z'));
    // A clean list is not rewritten.
    const writes = s.writes;
    store.loadConnections();
    expect(s.writes).toBe(writes);

    // When the scrubbed copy cannot be written the list still shows, without the password.
    const locked = storage({ sqlConnections: JSON.stringify(old) });
    locked.failWrites = true;
    const readOnly = new SqlConnectionStore(locked as BrowserStorageLike);
    readOnly.loadConnections();
    expect(readOnly.state.error).toBe('Failed to save SQL connections');
    expect(readOnly.state.connections.map((c) => [c.id, c.password])).toEqual([['sqlconn_1_a', '']]);
  });

  it('updates and deletes, and reports storage failures with the hook texts', () => {
    let t = 1000;
    const s = storage();
    const store = new SqlConnectionStore(s as BrowserStorageLike, () => new Date(t++));
    store.loadConnections();
    const a = store.createConnection(values({ name: 'A' }))!;
    const b = store.createConnection(values({ name: 'B' }))!;
    expect(store.updateConnection(a.id, { host: 'db.internal', password: 'new' })).toBe(true);
    expect(store.getConnectionById(a.id)).toMatchObject({ host: 'db.internal', password: 'new', createdAt: a.createdAt });
    expect(store.getConnectionById(a.id)!.updatedAt.getTime()).toBeGreaterThan(a.updatedAt.getTime());
    expect(s.items.sqlConnections).not.toContain('new');
    expect(store.deleteConnection(b.id)).toBe(true);
    expect(store.state.connections.map((c) => c.name)).toEqual(['A']);

    s.failWrites = true;
    const cases: [() => unknown, unknown, string][] = [
      [() => store.createConnection(values()), undefined, 'Failed to create SQL connection'],
      [() => store.updateConnection(a.id, { name: 'Z' }), false, 'Failed to update SQL connection'],
      [() => store.deleteConnection(a.id), false, 'Failed to delete SQL connection'],
    ];
    for (const [run, answer, error] of cases) {
      expect(run()).toBe(answer);
      expect(store.state.error).toBe(error);
      expect(store.state.connections.map((c) => c.name)).toEqual(['A']);
    }
  });

  it('reads an unreadable value as an empty list with the load error', () => {
    for (const text of ['{not json', '{"a":1}']) {
      const store = new SqlConnectionStore(storage({ sqlConnections: text }) as BrowserStorageLike);
      store.loadConnections();
      expect(store.state).toEqual({ connections: [], isLoading: false, error: 'Failed to load SQL connections' });
    }
  });
});

describe('the connection form', () => {
  it('sets the port of the chosen database type', () => {
    const ports = (['postgresql', 'mysql', 'sqlserver', 'oracle', 'sqlite'] as const).map((t) => withDbType(emptyForm(), t).port);
    expect(ports).toEqual([5432, 3306, 1433, 1521, 0]);
  });

  it('starts an edited connection from its values', () => {
    const c: SqlConnection = { ...values({ password: '' }), id: 'sqlconn_1_a', createdAt: new Date(0), updatedAt: new Date(0), schema: undefined };
    expect(formFor(c)).toMatchObject({ name: 'HR', password: '', schema: '', sslMode: 'prefer' });
    expect(formFor(c)).not.toHaveProperty('id');
  });

  it.each([
    ['blank host', { host: ' ' }, 'Please fill in the host and database name'],
    ['blank database', { database: '' }, 'Please fill in the host and database name'],
    ['connection string missing', { useConnectionString: true, connectionString: '  ' }, 'Please provide a connection string'],
    ['connection string given, no login', { useConnectionString: true, connectionString: 'x', password: '' }, null],
    ['SQL login without password', { password: '' }, 'Please provide username and password'],
    ['Windows login without user', { auth_method: 'windows' as const, username: '', password: '' }, null],
  ])('checks before a test: %s', (_name, changes, problem) => {
    expect(testProblem(values(changes))).toBe(problem);
  });

  it('tests a named pipe connection with the pipe of the form, leaving empty options out', () => {
    const f = values({ connection_method: 'named_pipes', named_pipe_path: '\\\\.\\pipe\\MSSQL$X\\sql\\query', schema: '', sslMode: undefined, connectionTimeout: 0, connectionString: 'unused' });
    expect(testRequest(f)).toEqual({
      db_type: 'sqlserver', host: 'localhost', port: 1433, database: 'hr', username: 'sa', password: 'S3cret!',
      use_connection_string: false, auth_method: 'sql', connection_method: 'named_pipes',
      named_pipe_path: '\\\\.\\pipe\\MSSQL$X\\sql\\query',
    });
    expect(testRequest(values({ trustServerCertificate: true, schema: 'hr' }))).toMatchObject({ trust_server_certificate: true, schema: 'hr', ssl_mode: 'prefer', connection_timeout: 30 });
  });

  it('saves only a named connection whose last test succeeded, without empty optional values', () => {
    const passed = { success: true, message: 'ok', connection_time_ms: 4 };
    expect(saveProblem(values({ name: ' ' }), passed)).toBe('Please provide a connection name');
    expect(saveProblem(values(), null)).toBe('Please test the connection first and ensure it succeeds');
    expect(saveProblem(values(), { ...passed, success: false })).toBe('Please test the connection first and ensure it succeeds');
    expect(saveProblem(values(), passed)).toBeNull();

    const now = new Date('2026-03-04T05:06:07Z');
    const saved = savedValues(values(), now);
    for (const k of ['connectionString', 'schema', 'named_pipe_path', 'trustServerCertificate']) expect(saved).not.toHaveProperty(k);
    expect(saved).toMatchObject({ sslMode: 'prefer', lastTestedAt: now, lastTestSuccess: true, connectionTimeout: 30 });
  });

  it.each([['', 5432], ['abc', 5432], ['0', 5432], ['6543', 6543]])('reads the port entry %j as %d', (text, port) => {
    expect(numberEntry(text, 5432)).toBe(port);
  });
});
