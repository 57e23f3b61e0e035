// Sets up the identity client from the static configuration: validated,
// normalised, then configured in the client's server-side mode, which keeps
// its tokens in cookies of the page's origin instead of local storage.
import { Amplify, type ResourcesConfig } from 'aws-amplify';
import { cognitoUserPoolsTokenProvider } from 'aws-amplify/auth/cognito';
import { CookieStorage } from 'aws-amplify/utils';
import { DEFAULT_LOGIN_WITH, InterfaceConfig } from './config-types';
import { IdentityConfig, buildIdentityConfig, validateStaticConfig } from './static-config';

// Fills the gaps the identity client would trip over: both spellings of
// the app client id, and a sign-in method list.
export function normaliseIdentityConfig(config: IdentityConfig): IdentityConfig {
  const out: IdentityConfig = {
    ...config,
    Auth: { ...(config.Auth ?? {}) },
    app: config.app ? { ...config.app } : { loginWith: { ...DEFAULT_LOGIN_WITH } },
  };
  const auth = out.Auth;
  if (auth.userPoolWebClientId && !auth.userPoolClientId) auth.userPoolClientId = auth.userPoolWebClientId;
  if (auth.userPoolClientId && !auth.userPoolWebClientId) auth.userPoolWebClientId = auth.userPoolClientId;
  auth.loginWith = auth.loginWith ?? out.app.loginWith ?? { ...DEFAULT_LOGIN_WITH };
  return out;
}

export const TOKEN_COOKIE_DAYS = 365;

export function configureIdentityClient(config: InterfaceConfig): void {
  validateStaticConfig(config);
  const identity = normaliseIdentityConfig(buildIdentityConfig(config));
  const cognito = identity.Auth.Cognito ?? {};
  const pool = {
    userPoolId: cognito.userPoolId ?? '',
    userPoolClientId: cognito.userPoolClientId ?? identity.Auth.userPoolClientId ?? '',
    loginWith: cognito.loginWith ?? identity.Auth.loginWith ?? { ...DEFAULT_LOGIN_WITH },
  };
  // The identity pool is optional: without it the client only has no
  // storage credentials to offer.
  const resources = {
    Auth: { Cognito: cognito.identityPoolId ? { ...pool, identityPoolId: cognito.identityPoolId } : pool },
  } as ResourcesConfig;
  Amplify.configure(resources, { ssr: true });
  cognitoUserPoolsTokenProvider.setKeyValueStorage(
    new CookieStorage({ path: '/', sameSite: 'lax', secure: true, expires: TOKEN_COOKIE_DAYS }),
  );
}
