// The saved SQL connections of one screen: read from browser storage when
// the screen starts, rewritten whole on every change, always without
// passwords. The list in memory keeps a password as entered until the next
// read, so a connection can be tested and used right after it is saved.
import { logger } from '@/lib/logger';
import { BrowserStorage, BrowserStorageLike } from '@/lib/storage/browser-storage';
import {
  SQL_CONNECTIONS_KEY,
  SqlConnection,
  SqlConnectionValues,
  connectionId,
  hasStoredPassword,
  parseStoredConnections,
  serialiseConnections,
} from './sql-connection';

export interface SqlConnectionsState {
  connections: SqlConnection[];
  isLoading: boolean;
  error: string | null;
}

export class SqlConnectionStore {
  private list: SqlConnection[] = [];
  private loading = true;
  private lastError: string | null = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly storage: BrowserStorageLike = BrowserStorage,
    private readonly now: () => Date = () => new Date(),
  ) {}

  get state(): SqlConnectionsState {
    return { connections: this.list, isLoading: this.loading, error: this.lastError };
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    for (const fn of this.listeners) fn();
  }

  loadConnections(): void {
    this.loading = true;
    let list: SqlConnection[];
    try {
      list = parseStoredConnections(this.storage.getItem(SQL_CONNECTIONS_KEY));
      this.lastError = null;
    } catch (e) {
      logger.error('Failed to load SQL connections', e);
      list = [];
      this.lastError = 'Failed to load SQL connections';
    }
    // The list is usable even when the scrubbed copy cannot be written back;
    // the password stays out of memory either way.
    if (hasStoredPassword(list)) {
      try {
        this.storage.setItem(SQL_CONNECTIONS_KEY, serialiseConnections(list));
        logger.info('Scrubbed persisted SQL connection passwords from storage');
      } catch (e) {
        logger.error('Failed to save SQL connections', e);
        this.lastError = 'Failed to save SQL connections';
      }
    }
    this.list = list.map((c) => ({ ...c, password: '' }));
    this.loading = false;
    this.changed();
  }

  // Stores `next` and makes it the list; false (with the save error) when
  // the write fails, the list in memory then staying as it was.
  private store(next: SqlConnection[]): boolean {
    try {
      this.storage.setItem(SQL_CONNECTIONS_KEY, serialiseConnections(next));
    } catch (e) {
      logger.error('Failed to save SQL connections', e);
      this.lastError = 'Failed to save SQL connections';
      this.changed();
      return false;
    }
    this.list = next;
    this.lastError = null;
    this.changed();
    return true;
  }

  createConnection(values: SqlConnectionValues): SqlConnection | undefined {
    const now = this.now();
    const created: SqlConnection = { ...values, id: connectionId(now.getTime()), createdAt: now, updatedAt: now };
    if (!this.store([...this.list, created])) {
      this.fail('Failed to create SQL connection');
      return undefined;
    }
    logger.info('Created SQL connection', { id: created.id, name: created.name });
    return created;
  }

  updateConnection(id: string, changes: Partial<SqlConnectionValues>): boolean {
    if (!this.list.some((c) => c.id === id)) {
      this.fail('Failed to update SQL connection');
      return false;
    }
    const next = this.list.map((c) => (c.id === id ? { ...c, ...changes, id, updatedAt: this.now() } : c));
    if (!this.store(next)) {
      this.fail('Failed to update SQL connection');
      return false;
    }
    return true;
  }

  deleteConnection(id: string): boolean {
    if (!this.store(this.list.filter((c) => c.id !== id))) {
      this.fail('Failed to delete SQL connection');
      return false;
    }
    return true;
  }

  getConnectionById(id: string): SqlConnection | undefined {
    return this.list.find((c) => c.id === id);
  }

  private fail(message: string): void {
    this.lastError = message;
    this.changed();
  }
}
