// The identity setup as the page runs it once at mount: static
// configuration, identity client, then telemetry. Its outcome is the state
// that useAmplify reports.
import { configureIdentityClient } from './identity-setup';
import { logger } from './logger';
import { getTelemetryConfig, loadStaticConfig } from './static-config';
import { configureTelemetry, installTelemetryErrorHandlers } from './telemetry';
import { errorText } from './text';

export interface AmplifyState {
  isConfigured: boolean;
  isLoading: boolean;
  error: string | null;
}

export const INITIAL_AMPLIFY_STATE: AmplifyState = { isConfigured: false, isLoading: true, error: null };

export async function runIdentitySetup(): Promise<AmplifyState> {
  let config;
  try {
    config = await loadStaticConfig();
    configureIdentityClient(config);
  } catch (e) {
    // Telemetry stays unconfigured for the page's life.
    logger.error('❌ Amplify configuration error:', e);
    logger.warn('Authentication will not work until configuration is fixed');
    return { isConfigured: false, isLoading: false, error: errorText(e) || 'Failed to configure Amplify' };
  }
  logger.info('✅ Amplify configured successfully with runtime config');
  try {
    await configureTelemetry(getTelemetryConfig(config));
    installTelemetryErrorHandlers();
  } catch (e) {
    logger.warn('Telemetry setup skipped:', e);
  }
  return { isConfigured: true, isLoading: false, error: null };
}
