// The static configuration: the config.json embedded in the page's own
// assets, fetched from the page's origin and cached for the page's life
// (fallback included). It sets up the identity client and telemetry, so
// sign-in works even when the application's own configuration is broken.
import { DEFAULT_LOGIN_WITH, InterfaceConfig, LoginWith } from './config-types';
import {
  FALLBACK_IDENTITY_POOL_ID,
  FALLBACK_REGION,
  FALLBACK_USER_POOL_CLIENT_ID,
  FALLBACK_USER_POOL_ID,
} from './deployment';
import type { TelemetrySettings } from './telemetry';

let cached: InterfaceConfig | null = null;

export function staticFallbackConfig(): InterfaceConfig {
  return {
    aws: {
      region: FALLBACK_REGION,
      cognito: {
        userPoolId: FALLBACK_USER_POOL_ID,
        userPoolClientId: FALLBACK_USER_POOL_CLIENT_ID,
        identityPoolId: FALLBACK_IDENTITY_POOL_ID,
      },
    },
    auth: { loginWith: { ...DEFAULT_LOGIN_WITH } },
    financialYear: { startMonth: 4, startDay: 1 },
  };
}

export async function loadStaticConfig(): Promise<InterfaceConfig> {
  if (cached) return cached;
  try {
    const response = await fetch('/config.json');
    if (response.ok) {
      cached = (await response.json()) as InterfaceConfig;
      return cached;
    }
    console.warn(`Embedded configuration answered with status ${response.status}`);
  } catch (e) {
    console.error('Failed to fetch the embedded configuration:', e);
  }
  console.warn('⚠️ USING FALLBACK CONFIGURATION (HARDCODED)');
  cached = staticFallbackConfig();
  return cached;
}

// For tests: forget the cached configuration.
export function resetStaticConfigCache(): void {
  cached = null;
}

export function validateStaticConfig(config: InterfaceConfig): true {
  const cognito = config.aws?.cognito;
  if (!cognito?.userPoolId || !cognito?.userPoolClientId || !config.aws?.region) {
    throw new Error('Missing required configuration fields in static config');
  }
  return true;
}

export interface IdentityConfig {
  Auth: {
    region?: string;
    userPoolId?: string;
    userPoolWebClientId?: string;
    userPoolClientId?: string;
    identityPoolId?: string;
    loginWith?: LoginWith;
    Cognito?: {
      userPoolId?: string;
      userPoolClientId?: string;
      identityPoolId?: string;
      region?: string;
      loginWith?: LoginWith;
    };
  };
  app: { loginWith: LoginWith };
}

export function buildIdentityConfig(config: InterfaceConfig): IdentityConfig {
  const loginWith = config.auth?.loginWith ?? { ...DEFAULT_LOGIN_WITH };
  const region = config.aws?.region;
  const cognito = config.aws?.cognito ?? {};
  return {
    Auth: {
      region,
      userPoolId: cognito.userPoolId,
      userPoolWebClientId: cognito.userPoolClientId,
      identityPoolId: cognito.identityPoolId,
      loginWith,
      Cognito: {
        userPoolId: cognito.userPoolId,
        userPoolClientId: cognito.userPoolClientId,
        identityPoolId: cognito.identityPoolId,
        region,
        loginWith,
      },
    },
    app: { loginWith },
  };
}

export function getTelemetryConfig(config: InterfaceConfig): TelemetrySettings {
  const endpoint = config.telemetry?.endpoint || config.api?.kmsEndpoint || config.api?.uploadEndpoint || '';
  return {
    endpoint,
    hmacKey: config.telemetry?.hmacKey,
    enabled: config.telemetry?.enabled === true && endpoint !== '',
  };
}
