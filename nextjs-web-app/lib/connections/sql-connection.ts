// Saved SQL connections: the record as the interface stores it (camelCase
// keys, but the three SQL Server keys snake_case), its stored form under
// "sqlConnections" (dates as ISO text, passwords always empty), and the
// conversions to the application's DatabaseConfig (snake_case keys).
import { randomText } from '@/lib/datasets/ids';

export const SQL_CONNECTIONS_KEY = 'sqlConnections';
export const LOOPBACK_HOST = 'localhost';

export type DbType = 'postgresql' | 'mysql' | 'sqlserver' | 'oracle' | 'sqlite';
export type SslMode = 'disable' | 'prefer' | 'require';
export type AuthMethod = 'sql' | 'windows' | 'integrated';
export type ConnectionMethod = 'tcp' | 'named_pipes';

export interface SqlConnectionValues {
  name: string;
  dbType: DbType;
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  connectionString?: string;
  useConnectionString: boolean;
  schema?: string;
  sslMode?: SslMode;
  trustServerCertificate?: boolean;
  connectionTimeout?: number;
  auth_method: AuthMethod;
  connection_method: ConnectionMethod;
  named_pipe_path?: string;
  lastTestedAt?: Date;
  lastTestSuccess?: boolean;
}

export interface SqlConnection extends SqlConnectionValues {
  id: string;
  createdAt: Date;
  updatedAt: Date;
}

export interface DatabaseConfig {
  db_type: string;
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  connection_string?: string;
  use_connection_string: boolean;
  schema?: string;
  ssl_mode?: string;
  trust_server_certificate?: boolean;
  connection_timeout?: number;
  auth_method?: string;
  connection_method?: string;
  named_pipe_path?: string;
}

export interface ConnectionTestResult {
  success: boolean;
  message: string;
  error_details?: string | null;
  connection_time_ms: number;
}

export const connectionId = (ms: number, random?: () => number) => `sqlconn_${ms}_${randomText(9, random)}`;

export const DEFAULT_PORTS: Record<DbType, number> = {
  postgresql: 5432,
  mysql: 3306,
  sqlserver: 1433,
  oracle: 1521,
  sqlite: 0,
};

// A copy without the keys whose value is undefined, so that "absent stays
// absent" also holds for JSON built from it.
function defined<T extends object>(o: T): T {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as T;
}

export function connectionToDatabaseConfig(c: SqlConnectionValues): DatabaseConfig {
  return defined({
    db_type: c.dbType,
    host: c.host,
    port: c.port,
    database: c.database,
    username: c.username,
    password: c.password,
    connection_string: c.useConnectionString ? c.connectionString : undefined,
    use_connection_string: c.useConnectionString,
    schema: c.schema,
    ssl_mode: c.sslMode,
    trust_server_certificate: c.trustServerCertificate,
    connection_timeout: c.connectionTimeout,
    auth_method: c.auth_method,
    connection_method: c.connection_method,
    named_pipe_path: c.named_pipe_path,
  });
}

// A database data source's own settings, with the defaults of a new source.
export function sourceConfigToDatabaseConfig(s: Record<string, unknown>): DatabaseConfig {
  const text = (k: string, d: string) => (typeof s[k] === 'string' ? (s[k] as string) : d);
  const useConnectionString = typeof s.useConnectionString === 'boolean' ? s.useConnectionString : false;
  return defined({
    db_type: text('dbType', 'postgresql'),
    host: text('host', LOOPBACK_HOST),
    port: typeof s.port === 'number' ? s.port : 5432,
    database: text('database', ''),
    username: text('username', ''),
    password: text('password', ''),
    connection_string: useConnectionString ? (s.connectionString as string | undefined) : undefined,
    use_connection_string: useConnectionString,
    schema: s.schema as string | undefined,
    ssl_mode: s.sslMode as string | undefined,
    trust_server_certificate: s.trustServerCertificate as boolean | undefined,
    connection_timeout: s.connectionTimeout as number | undefined,
    auth_method: s.auth_method as string | undefined,
    connection_method: s.connection_method as string | undefined,
    named_pipe_path: s.named_pipe_path as string | undefined,
  });
}

const DATE_KEYS = new Set(['lastTestedAt', 'createdAt', 'updatedAt']);

export function parseStoredConnections(text: string | null): SqlConnection[] {
  if (text === null) return [];
  const value = JSON.parse(text, (k, v) => (DATE_KEYS.has(k) && typeof v === 'string' ? new Date(v) : v));
  if (!Array.isArray(value)) throw new Error('stored SQL connections are not a list');
  return value as SqlConnection[];
}

export function hasStoredPassword(list: SqlConnection[]): boolean {
  return list.some((c) => !!c.password);
}

export function serialiseConnections(list: SqlConnection[]): string {
  return JSON.stringify(list.map((c) => ({ ...c, password: '' })));
}

// --- the connection form ---

export function emptyForm(): SqlConnectionValues {
  return {
    name: '',
    dbType: 'sqlserver',
    host: LOOPBACK_HOST,
    port: 1433,
    database: '',
    username: '',
    password: '',
    connectionString: '',
    useConnectionString: false,
    schema: '',
    sslMode: 'prefer',
    trustServerCertificate: false,
    connectionTimeout: 30,
    auth_method: 'sql',
    connection_method: 'tcp',
    named_pipe_path: '',
  };
}

export function formFor(c: SqlConnection | null | undefined): SqlConnectionValues {
  if (!c) return emptyForm();
  const { id: _id, createdAt: _c, updatedAt: _u, ...values } = c;
  return { ...emptyForm(), ...defined(values) };
}

export function withDbType(form: SqlConnectionValues, dbType: DbType): SqlConnectionValues {
  return { ...form, dbType, port: DEFAULT_PORTS[dbType] };
}

// An empty, non-numeric or zero entry gives the fallback.
export function numberEntry(text: string, fallback: number): number {
  const n = parseInt(text, 10);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

const blank = (s: string | undefined) => !s || s.trim() === '';

export function testProblem(f: SqlConnectionValues): string | null {
  if (blank(f.host) || blank(f.database)) return 'Please fill in the host and database name';
  if (f.useConnectionString && blank(f.connectionString)) return 'Please provide a connection string';
  if (!f.useConnectionString && f.auth_method === 'sql' && (blank(f.username) || blank(f.password))) {
    return 'Please provide username and password';
  }
  return null;
}

export function testRequest(f: SqlConnectionValues): DatabaseConfig {
  return defined({
    db_type: f.dbType,
    host: f.host,
    port: f.port,
    database: f.database,
    username: f.username,
    password: f.password,
    connection_string: f.useConnectionString ? f.connectionString : undefined,
    use_connection_string: f.useConnectionString,
    schema: f.schema ? f.schema : undefined,
    ssl_mode: f.sslMode ? f.sslMode : undefined,
    trust_server_certificate: f.trustServerCertificate ? true : undefined,
    connection_timeout: f.connectionTimeout ? f.connectionTimeout : undefined,
    auth_method: f.auth_method,
    connection_method: f.connection_method,
    named_pipe_path: f.named_pipe_path,
  });
}

export function failedTest(e: string): ConnectionTestResult {
  return { success: false, message: 'Connection failed', error_details: e, connection_time_ms: 0 };
}

export function saveProblem(f: SqlConnectionValues, lastTest: ConnectionTestResult | null): string | null {
  if (blank(f.name)) return 'Please provide a connection name';
  if (!lastTest?.success) return 'Please test the connection first and ensure it succeeds';
  return null;
}

// What is saved: the form without its empty optional texts and a false
// trust flag, marked as tested now.
export function savedValues(f: SqlConnectionValues, now: Date): SqlConnectionValues {
  return defined({
    ...f,
    connectionString: f.connectionString ? f.connectionString : undefined,
    schema: f.schema ? f.schema : undefined,
    sslMode: f.sslMode ? f.sslMode : undefined,
    named_pipe_path: f.named_pipe_path ? f.named_pipe_path : undefined,
    trustServerCertificate: f.trustServerCertificate ? true : undefined,
    lastTestedAt: now,
    lastTestSuccess: true,
  });
}

export function savedCountText(n: number): string {
  return `${n} saved connection${n === 1 ? '' : 's'}`;
}
