// The one guarded access to the page's local storage, shared by every store
// of the interface. Without local storage reads give null and writes are
// dropped with a warning; a failed write is raised as
// "Storage operation failed: {cause}" so the caller can tell the user.
import { logger } from '../logger';
import { errorText } from '../text';

function local(): Storage | null {
  const g = globalThis as { localStorage?: Storage | null };
  if (!('localStorage' in g)) return null;
  return g.localStorage ?? null;
}

export const BrowserStorage = {
  getItem(key: string): string | null {
    try {
      const s = local();
      return s ? s.getItem(key) : null;
    } catch (error) {
      logger.error('Failed to get item from localStorage', { key, error });
      return null;
    }
  },

  setItem(key: string, value: string): void {
    let s: Storage | null;
    try {
      s = local();
      if (!s) {
        logger.warn('localStorage not available, data will not persist');
        return;
      }
      s.setItem(key, value);
    } catch (error) {
      logger.error('Failed to set item in localStorage', { key, error });
      throw new Error(`Storage operation failed: ${errorText(error)}`);
    }
  },

  removeItem(key: string): void {
    try {
      local()?.removeItem(key);
    } catch (error) {
      logger.error('Failed to remove item from localStorage', { key, error });
    }
  },

  clear(): void {
    try {
      local()?.clear();
    } catch (error) {
      logger.error('Failed to clear localStorage', { error });
    }
  },
};

export type BrowserStorageLike = typeof BrowserStorage;
