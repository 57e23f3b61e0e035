// Compares the embedded config.json with the application's configuration:
// the identity pool, its app client and the region must agree, or sign-in
// and the application would talk to different services.
import { DesktopBridge, isDesktopHost } from './desktop-bridge';
import { InterfaceConfig } from './config-types';
import { logger } from './logger';

export interface ConfigMismatch {
  hasMismatch: boolean;
  httpConfig: InterfaceConfig;
  appDataConfig: InterfaceConfig | null;
  diffFields: string[];
}

export function compareConfigs(httpConfig: InterfaceConfig, appDataConfig: InterfaceConfig): string[] {
  const diff: string[] = [];
  if (httpConfig.aws?.cognito?.userPoolId !== appDataConfig.aws?.cognito?.userPoolId) diff.push('userPoolId');
  if (httpConfig.aws?.cognito?.userPoolClientId !== appDataConfig.aws?.cognito?.userPoolClientId) {
    diff.push('userPoolClientId');
  }
  if (httpConfig.aws?.region !== appDataConfig.aws?.region) diff.push('region');
  return diff;
}

export async function detectConfigMismatch(): Promise<ConfigMismatch | null> {
  if (!isDesktopHost()) return null;
  try {
    const response = await fetch('/config.json');
    if (!response.ok) {
      logger.warn('Failed to fetch HTTP config for mismatch detection');
      return null;
    }
    const httpConfig = (await response.json()) as InterfaceConfig;
    let appDataConfig: InterfaceConfig;
    try {
      appDataConfig = (await DesktopBridge.loadConfig()) as InterfaceConfig;
    } catch (e) {
      logger.warn('Failed to load APPDATA config for mismatch detection:', e);
      return { hasMismatch: false, httpConfig, appDataConfig: null, diffFields: [] };
    }
    const diffFields = compareConfigs(httpConfig, appDataConfig);
    return { hasMismatch: diffFields.length > 0, httpConfig, appDataConfig, diffFields };
  } catch (e) {
    logger.error('Error detecting config mismatch:', e);
    return null;
  }
}
