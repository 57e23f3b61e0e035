// The sign-in flow against the identity test peer over loopback: the real
// identity client does the SRP exchange, and the peer checks its password
// claim, so a wrong password fails for the same reason it would in service.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  confirmResetPassword,
  confirmSignIn,
  fetchAuthSession,
  resetPassword,
  signIn,
  signOut,
} from 'aws-amplify/auth';
import { amplifySignInSource } from '@/lib/auth/amplify-source';
import { forceSignOut } from '@/lib/auth/force-sign-out';
import { getIdToken, getSessionCredentials } from '@/lib/auth/session';
import {
  confirmResetErrorText,
  loginErrorText,
  newPasswordErrorText,
  newPasswordOutcome,
  signInOutcome,
} from '@/lib/auth/sign-in-flow';
import { IdentityPeer, startIdentityPeer, useIdentityPeer } from './support/identity-peer';
import { installPage, removePage } from './support/page';

async function failure(p: Promise<unknown>): Promise<Error> {
  try {
    await p;
  } catch (e) {
    return e as Error;
  }
  throw new Error('expected a failure');
}

describe('against the identity peer', () => {
  let peer: IdentityPeer;

  beforeAll(async () => {
    peer = await startIdentityPeer(
      [
        // Token order differs from sorted order: the credentials take the first.
        { username: 'alice', password: 'Correct#Horse1', groups: ['beta-users', 'admins', 'acme-users'] },
        { username: 'newbie', password: 'Temp#Pass1', groups: ['acme-users'], status: 'FORCE_CHANGE_PASSWORD', mfa: 'SOFTWARE_TOKEN_MFA' },
        { username: 'totp', password: 'Totp#Pass1', mfa: 'SOFTWARE_TOKEN_MFA', mfa_code: '246810' },
        { username: 'reset', password: 'Reset#Pass1', status: 'RESET_REQUIRED' },
        { username: 'forget@example.test', password: 'Old#Pass12', groups: ['acme-users'] },
      ],
      ['--token-ttl', '3'],
    );
  });
  afterAll(() => {
    peer?.stop();
    removePage();
  });

  it('signs in by SRP, reads the user and clients, renews the tokens and ends every session', async () => {
    useIdentityPeer(peer);
    const result = await signIn({ username: 'alice', password: 'Correct#Horse1' });
    expect(signInOutcome(result, 'alice', undefined)).toEqual({ kind: 'signed-in' });
    const targets = peer.requests().map((r) => r.target.split('.')[1]);
    expect(targets.slice(0, 2)).toEqual(['InitiateAuth', 'RespondToAuthChallenge']);
    // The password itself never travels.
    expect(JSON.stringify(peer.requests())).not.toContain('Correct#Horse1');

    const session = await amplifySignInSource.readSession();
    expect(session?.user).toMatchObject({ username: 'alice' });
    expect(session?.clientIds).toEqual(['acme', 'beta']);

    // Tokens live 3 s and count as expired 5 s early, so every read renews.
    const first = await getIdToken();
    const second = await getIdToken();
    expect(first).toBeTruthy();
    expect(second).not.toEqual(first);
    expect(peer.requests().some((r) => r.target.endsWith('.GetTokensFromRefreshToken') && r.status === 200)).toBe(true);

    const creds = await getSessionCredentials();
    expect(creds).toMatchObject({ client_id: 'beta', refresh_token: '', region: 'eu-west-2' });
    expect(creds?.aws_access_key_id).toMatch(/^ASIA/);
    expect(creds?.aws_session_token).not.toBe('');

    const calls = installPage({ shell: true, extraGlobals: { sessionStorage: memoryStorage({ 'selected-client': 'beta' }) } });
    await forceSignOut();
    expect(peer.requests().some((r) => r.target.endsWith('.GlobalSignOut') && r.status === 200)).toBe(true);
    expect((globalThis as any).window.sessionStorage.getItem('selected-client')).toBeNull();
    expect(calls.filter((c) => c.cmd === 'telemetry_set_token').map((c) => c.args)).toEqual([{ idToken: null, clientId: null }]);
    removePage();
    await expect(amplifySignInSource.readSession()).rejects.toThrow();
    expect(await getIdToken()).toBeNull();
  });

  it.each([
    ['a wrong password', 'alice', 'Wrong#Horse1', 'NotAuthorizedException', 'Incorrect username or password. Please try again.'],
    ['an unknown user', 'mallory', 'Correct#Horse1', 'UserNotFoundException', 'User not found. Please check your username.'],
  ])('refuses %s with its text', async (_what, username, password, name, text) => {
    useIdentityPeer(peer);
    const e = await failure(signIn({ username, password }));
    expect(e.name).toBe(name);
    expect(loginErrorText(e)).toBe(text);
  });

  it('treats a password reset demand as the reset-required refusal', async () => {
    // The identity client turns the service's PasswordResetRequiredException
    // into the step RESET_PASSWORD rather than failing.
    useIdentityPeer(peer);
    const result = await signIn({ username: 'reset', password: 'Reset#Pass1' });
    expect(signInOutcome(result, 'reset', undefined)).toEqual({ kind: 'reset-required' });
  });

  it('takes a new password when the service demands one, then the authenticator step', async () => {
    useIdentityPeer(peer);
    const result = await signIn({ username: 'newbie', password: 'Temp#Pass1' });
    expect(signInOutcome(result, 'newbie', '/data-extract')).toEqual({
      kind: 'navigate',
      route: '/auth/new-password?redirect=%2Fdata-extract',
    });
    const weak = await failure(confirmSignIn({ challengeResponse: 'short' }));
    expect(newPasswordErrorText(weak)).toBe('Password does not meet the required criteria.');
    const next = await confirmSignIn({ challengeResponse: 'Brand#New1pass' });
    expect(newPasswordOutcome(next, '/data-extract')).toEqual({
      kind: 'navigate',
      route: '/auth/mfa-challenge?type=CONFIRM_SIGN_IN_WITH_TOTP_CODE&redirect=%2Fdata-extract',
      mfa: { appName: 'Google Authenticator' },
    });
    await signOut();
    // The old password no longer works, the new one does (up to the MFA step).
    expect((await failure(signIn({ username: 'newbie', password: 'Temp#Pass1' }))).name).toBe('NotAuthorizedException');
    const again = await signIn({ username: 'newbie', password: 'Brand#New1pass' });
    expect(again.nextStep.signInStep).toBe('CONFIRM_SIGN_IN_WITH_TOTP_CODE');
    await signOut();
  });

  it('asks for the authenticator code and refuses a wrong one', async () => {
    useIdentityPeer(peer);
    const result = await signIn({ username: 'totp', password: 'Totp#Pass1' });
    expect(signInOutcome(result, 'totp', undefined)).toMatchObject({
      kind: 'navigate',
      route: '/auth/mfa-challenge?type=CONFIRM_SIGN_IN_WITH_TOTP_CODE',
    });
    const wrong = await failure(confirmSignIn({ challengeResponse: '111111' }));
    expect(wrong.name).toBe('CodeMismatchException');
    // A refused code ends the service's session, as the real service does.
    const retry = await signIn({ username: 'totp', password: 'Totp#Pass1' });
    expect(retry.nextStep.signInStep).toBe('CONFIRM_SIGN_IN_WITH_TOTP_CODE');
    expect((await confirmSignIn({ challengeResponse: '246810' })).isSignedIn).toBe(true);
    expect((await fetchAuthSession()).tokens?.idToken).toBeTruthy();
    await signOut();
  });

  it('resets a forgotten password with the mailed code', async () => {
    useIdentityPeer(peer);
    const username = 'forget@example.test';
    await resetPassword({ username });
    const wrong = await failure(confirmResetPassword({ username, confirmationCode: '000000', newPassword: 'New#Pass123' }));
    expect(confirmResetErrorText(wrong)).toBe('Invalid verification code. Please check and try again.');
    await confirmResetPassword({ username, confirmationCode: '123456', newPassword: 'New#Pass123' });
    expect((await signIn({ username, password: 'New#Pass123' })).isSignedIn).toBe(true);
    await signOut();
  });
});

describe('against a peer whose reset codes have expired and whose global sign-out fails', () => {
  let peer: IdentityPeer;
  beforeAll(async () => {
    peer = await startIdentityPeer([{ username: 'bob', password: 'Bob#Pass123', groups: ['acme-users'] }], [
      '--expire-codes',
      '--fail',
      'GlobalSignOut=InternalErrorException',
    ]);
  });
  afterAll(() => {
    peer?.stop();
    removePage();
  });

  it('still ends the session in this window when the global sign-out fails', async () => {
    useIdentityPeer(peer);
    await signIn({ username: 'bob', password: 'Bob#Pass123' });
    installPage({ extraGlobals: { sessionStorage: memoryStorage({ 'selected-client': 'acme' }) } });
    await forceSignOut();
    expect(peer.requests().filter((r) => r.target.endsWith('.GlobalSignOut')).map((r) => r.status)).toEqual([400]);
    expect((globalThis as any).window.sessionStorage.getItem('selected-client')).toBeNull();
    removePage();
    await expect(amplifySignInSource.readSession()).rejects.toThrow();
  });

  it('says the code has expired', async () => {
    useIdentityPeer(peer);
    await resetPassword({ username: 'bob' });
    const e = await failure(confirmResetPassword({ username: 'bob', confirmationCode: '123456', newPassword: 'New#Pass123' }));
    expect(confirmResetErrorText(e)).toBe('Verification code has expired. Please request a new one.');
  });
});

function memoryStorage(initial: Record<string, string>): Storage {
  const m = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    clear: () => m.clear(),
    key: (i: number) => Array.from(m.keys())[i] ?? null,
    get length() {
      return m.size;
    },
  } as Storage;
}
