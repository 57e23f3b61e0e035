// Signs out everywhere and forgets the session's client and the telemetry
// token; when the global sign-out fails, signs out of this window instead.
// Never throws, so callers always go on to the sign-in page.
import { logger } from '../logger';
import { setTelemetryToken } from '../telemetry';
import { clearStoredClient } from './client-storage';
import { signInSource } from './sign-in-source';

export async function forceSignOut(): Promise<void> {
  const source = signInSource();
  try {
    await source.signOutEverywhere();
    clearStoredClient();
    void setTelemetryToken(null, null);
    logger.info('Force signed out globally');
  } catch (e) {
    logger.error('Error during force sign out:', e);
    try {
      await source.signOutHere?.();
      clearStoredClient();
      void setTelemetryToken(null, null);
      logger.info('Fallback sign out successful');
    } catch (e2) {
      logger.error('Fallback sign out also failed:', e2);
    }
  }
}
