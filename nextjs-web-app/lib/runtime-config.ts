// The runtime configuration: the application's config.json as load_config
// returns it (or "/config.json" in a browser), cached for the page's life;
// the upload and export screens read the service address and bucket here.
import { DesktopBridge } from './desktop-bridge';
import { DEFAULT_LOGIN_WITH, InterfaceConfig } from './config-types';
import {
  FALLBACK_KEY_PURPOSE,
  FALLBACK_REGION,
  FALLBACK_UPLOAD_ENDPOINT,
  FALLBACK_USER_POOL_CLIENT_ID,
  FALLBACK_USER_POOL_ID,
} from './deployment';
import { logger } from './logger';

let cached: InterfaceConfig | null = null;

// Build-time settings, fixed when the interface is built.
export function runtimeFallbackConfig(): InterfaceConfig {
  return {
    aws: {
      region: FALLBACK_REGION,
      cognito: {
        userPoolId: FALLBACK_USER_POOL_ID,
        userPoolClientId: FALLBACK_USER_POOL_CLIENT_ID,
        identityPoolId: process.env.NEXT_PUBLIC_COGNITO_IDENTITY_POOL_ID,
      },
      kms: { keyPurpose: process.env.AWS_KMS_KEY_PURPOSE || FALLBACK_KEY_PURPOSE },
      s3: { bucketName: 'ERROR' },
    },
    auth: { loginWith: { ...DEFAULT_LOGIN_WITH } },
    financialYear: { startMonth: 4, startDay: 1 },
    api: {
      uploadEndpoint: process.env.NEXT_PUBLIC_API_UPLOAD_ENDPOINT || FALLBACK_UPLOAD_ENDPOINT,
      kmsEndpoint: process.env.NEXT_PUBLIC_KMS_ENDPOINT || '',
    },
  };
}

export async function loadRuntimeConfig(): Promise<InterfaceConfig> {
  if (cached) return cached;
  try {
    cached = (await DesktopBridge.loadConfig()) as InterfaceConfig;
  } catch (e) {
    logger.warn('Loading the configuration through the desktop shell failed; using the environment fallback', e);
    cached = runtimeFallbackConfig();
  }
  return cached;
}

export function resetRuntimeConfigCache(): void {
  cached = null;
}
