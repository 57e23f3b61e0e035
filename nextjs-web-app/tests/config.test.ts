import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import shipped from '@/public/config.json';
import { compareConfigs, detectConfigMismatch } from '@/lib/config-mismatch';
import { runIdentitySetup } from '@/lib/identity-state';
import { loadRuntimeConfig, resetRuntimeConfigCache } from '@/lib/runtime-config';
import {
  buildIdentityConfig,
  getTelemetryConfig,
  loadStaticConfig,
  resetStaticConfigCache,
  validateStaticConfig,
} from '@/lib/static-config';
import type { InterfaceConfig } from '@/lib/config-types';
import { installPage, removePage } from './support/page';

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));

function serving(body: unknown, ok = true) {
  const fetch = vi.fn(async () => ({ ok, status: ok ? 200 : 500, statusText: ok ? 'OK' : 'Internal Server Error', json: async () => clone(body) }));
  return fetch;
}

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  resetStaticConfigCache();
  resetRuntimeConfigCache();
});
afterEach(() => {
  vi.restoreAllMocks();
  removePage();
});

describe('getTelemetryConfig', () => {
  it('takes the first endpoint that is set and is enabled only with one', () => {
    const base = clone(shipped) as InterfaceConfig;
    const cases: Array<[string, (c: InterfaceConfig) => void, { endpoint: string; enabled: boolean }]> = [
      ['as shipped', () => {}, { endpoint: 'https://main.d2k7vq4xw9m3pz.amplifyapp.com', enabled: false }],
      ['enabled, every endpoint empty', (c) => { c.telemetry = { enabled: true, endpoint: '', hmacKey: '' }; c.api = { uploadEndpoint: '', kmsEndpoint: '' }; },
        { endpoint: '', enabled: false }],
      ['upload endpoint only', (c) => { c.telemetry!.enabled = true; c.api = { uploadEndpoint: 'https://up', kmsEndpoint: '' }; },
        { endpoint: 'https://up', enabled: true }],
      ['own endpoint wins', (c) => { c.telemetry = { enabled: true, endpoint: 'https://t', hmacKey: 'k' }; }, { endpoint: 'https://t', enabled: true }],
      ['no telemetry section', (c) => { delete c.telemetry; delete c.api; }, { endpoint: '', enabled: false }],
    ];
    for (const [name, change, expected] of cases) {
      const c = clone(base);
      change(c);
      const got = getTelemetryConfig(c);
      expect({ endpoint: got.endpoint, enabled: got.enabled }, name).toEqual(expected);
    }
  });
});

describe('static configuration', () => {
  it('is fetched once and cached; an unreadable file gives the fixed fallback, also cached', async () => {
    let fetch = serving(shipped);
    installPage({ fetch });
    expect((await loadStaticConfig()).aws?.region).toBe('eu-west-2');
    await loadStaticConfig();
    expect(fetch).toHaveBeenCalledTimes(1);

    resetStaticConfigCache();
    fetch = serving({}, false);
    installPage({ fetch });
    const fallback = await loadStaticConfig();
    expect(console.warn).toHaveBeenCalledWith('⚠️ USING FALLBACK CONFIGURATION (HARDCODED)');
    expect(fallback.telemetry).toBeUndefined();
    expect(fallback.api).toBeUndefined();
    expect(getTelemetryConfig(fallback).enabled).toBe(false);
    expect(validateStaticConfig(fallback)).toBe(true);
    expect(await loadStaticConfig()).toBe(fallback);
  });

  it('validation names the missing fields', () => {
    for (const drop of ['region', 'userPoolId', 'userPoolClientId']) {
      const c = clone(shipped) as InterfaceConfig;
      if (drop === 'region') c.aws!.region = '';
      else delete (c.aws!.cognito as Record<string, unknown>)[drop];
      expect(() => validateStaticConfig(c), drop).toThrow(new Error('Missing required configuration fields in static config'));
    }
  });

  it('builds the identity configuration with the default sign-in methods when none are given', () => {
    const c = clone(shipped) as InterfaceConfig;
    delete c.auth;
    const id = buildIdentityConfig(c);
    const loginWith = { username: true, email: false, phone: false };
    expect(id).toEqual({
      Auth: {
        region: 'eu-west-2',
        userPoolId: shipped.aws.cognito.userPoolId,
        userPoolWebClientId: shipped.aws.cognito.userPoolClientId,
        identityPoolId: undefined,
        loginWith,
        Cognito: {
          userPoolId: shipped.aws.cognito.userPoolId,
          userPoolClientId: shipped.aws.cognito.userPoolClientId,
          identityPoolId: undefined,
          region: 'eu-west-2',
          loginWith,
        },
      },
      app: { loginWith },
    });
  });
});

describe('identity setup', () => {
  it('configures, then sends the telemetry settings', async () => {
    const calls = installPage({ shell: true, fetch: serving(shipped) });
    expect(await runIdentitySetup()).toEqual({ isConfigured: true, isLoading: false, error: null });
    expect(calls.map((c) => `${c.cmd} ${c.text}`)).toEqual([
      'telemetry_configure {"endpoint":"https://main.d2k7vq4xw9m3pz.amplifyapp.com","hmacKey":"","enabled":false}',
    ]);
  });

  it('fails without a region, and then leaves telemetry unconfigured', async () => {
    const broken = clone(shipped) as InterfaceConfig;
    delete broken.aws!.region;
    const calls = installPage({ shell: true, fetch: serving(broken) });
    expect(await runIdentitySetup()).toEqual({
      isConfigured: false,
      isLoading: false,
      error: 'Missing required configuration fields in static config',
    });
    expect(calls.map((c) => c.cmd)).toEqual(['telemetry_emit']);
    expect(calls[0].args.fields).toEqual({ message: '❌ Amplify configuration error:' });
  });
});

describe('runtime configuration', () => {
  it('comes from load_config, and from the fallback with bucket "ERROR" when that fails', async () => {
    installPage({ shell: true, reply: () => ({ aws: { region: 'eu-north-1' } }) });
    expect((await loadRuntimeConfig()).aws?.region).toBe('eu-north-1');
    resetRuntimeConfigCache();
    installPage({ shell: true, reply: () => { throw 'No config file found. Please ensure config.json exists in the application resources.'; } });
    const fallback = await loadRuntimeConfig();
    expect(fallback.aws?.s3?.bucketName).toBe('ERROR');
    expect(fallback.api?.kmsEndpoint).toBe('');
  });
});

describe('configuration mismatch', () => {
  it('lists the differing fields in their fixed order', () => {
    const a = clone(shipped) as InterfaceConfig;
    const regionOnly = clone(a);
    regionOnly.aws!.region = 'eu-north-1';
    const all = { aws: { region: 'us-east-1', cognito: { userPoolId: 'p', userPoolClientId: 'c' } } };
    expect(compareConfigs(a, clone(a))).toEqual([]);
    expect(compareConfigs(a, regionOnly)).toEqual(['region']);
    expect(compareConfigs(a, all)).toEqual(['userPoolId', 'userPoolClientId', 'region']);
  });

  it('is checked only in the desktop host, and a failing load_config shows no mismatch', async () => {
    installPage({ fetch: serving(shipped) });
    expect(await detectConfigMismatch()).toBeNull();
    installPage({ shell: true, fetch: serving(shipped), reply: () => { throw 'Failed to parse config at /c.json: bad'; } });
    expect(await detectConfigMismatch()).toEqual({ hasMismatch: false, httpConfig: shipped, appDataConfig: null, diffFields: [] });
    installPage({ shell: true, fetch: serving(shipped), reply: () => ({ ...clone(shipped), aws: { ...shipped.aws, region: 'eu-north-1' } }) });
    const found = await detectConfigMismatch();
    expect(found?.hasMismatch).toBe(true);
    expect(found?.diffFields).toEqual(['region']);
  });
});
