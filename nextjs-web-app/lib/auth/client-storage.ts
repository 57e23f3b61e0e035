// The client chosen for this session, kept in session storage under
// "selected-client" (lives as long as the window). Failures are logged as
// warnings; a failed read gives null.
import { logger } from '../logger';

export const SELECTED_CLIENT_KEY = 'selected-client';

function session(): Storage | null {
  return typeof window === 'undefined' || !window.sessionStorage ? null : window.sessionStorage;
}

export function getStoredClient(): string | null {
  try {
    return session()?.getItem(SELECTED_CLIENT_KEY) ?? null;
  } catch (e) {
    logger.warn('Failed to read selected client:', e);
    return null;
  }
}

export function storeSelectedClient(id: string): void {
  try {
    session()?.setItem(SELECTED_CLIENT_KEY, id);
  } catch (e) {
    logger.warn('Failed to store selected client:', e);
  }
}

export function clearStoredClient(): void {
  try {
    session()?.removeItem(SELECTED_CLIENT_KEY);
  } catch (e) {
    logger.warn('Failed to clear selected client:', e);
  }
}
