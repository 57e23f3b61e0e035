// Signs out everywhere and forgets the session's client; never throws, so
// callers always go on to the sign-in page.
import { logger } from '../logger';
import { clearStoredClient } from './client-storage';
import { signInSource } from './sign-in-source';

export async function forceSignOut(): Promise<void> {
  try {
    await signInSource().signOutEverywhere();
  } catch (e) {
    logger.warn('Sign-out failed:', e);
  }
  clearStoredClient();
}
