// @vitest-environment jsdom
// The sign-in pages rendered for real in the provider tree, with the
// identity client pointed at the identity peer once the page has set it up.
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signOut } from 'aws-amplify/auth';
import shipped from '@/public/config.json';
import { AppFrame } from '@/components/shell/AppFrame';
import { SpaRouter } from '@/components/shell/SpaRouter';
import { IdentityPeer, startIdentityPeer, useIdentityPeer } from './support/identity-peer';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
let peer: IdentityPeer;
const realFetch = globalThis.fetch;

const text = () => container.textContent ?? '';

async function until(what: string, test: () => boolean, ms = 10000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${text()}`);
    await act(() => new Promise((r) => setTimeout(r, 10)));
  }
}

// Opens a route and waits for the page's identity setup, then points the
// identity client at the peer.
async function open(route: string, ready: string) {
  window.location.hash = route;
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(<AppFrame><SpaRouter /></AppFrame>));
  await until(ready, () => text().includes(ready));
  useIdentityPeer(peer);
}

// The router sets a route once more 100 ms after navigating to it, so a
// person's pace is kept between pages.
async function pause() {
  await act(() => new Promise((r) => setTimeout(r, 150)));
}

function type(selector: string, value: string) {
  const input = container.querySelector<HTMLInputElement>(selector)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function button(label: string): HTMLButtonElement {
  const found = Array.from(container.querySelectorAll('button')).find((b) => b.textContent?.trim() === label);
  if (!found) throw new Error(`no button "${label}"; page text: ${text()}`);
  return found;
}

beforeAll(async () => {
  peer = await startIdentityPeer([
    { username: 'alice', password: 'Correct#Horse1', groups: ['beta-users', 'acme-users'] },
    { username: 'newbie', password: 'Temp#Pass1', status: 'FORCE_CHANGE_PASSWORD', mfa: 'SOFTWARE_TOKEN_MFA', mfa_code: '135790' },
    { username: 'forget@example.test', password: 'Old#Pass12' },
    { username: 'reset', password: 'Reset#Pass1', status: 'RESET_REQUIRED' },
  ]);
});
afterAll(() => peer?.stop());

beforeEach(() => {
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  // The embedded configuration comes from the page's origin; everything
  // else (the identity client's calls) goes to the peer.
  vi.stubGlobal('fetch', async (url: RequestInfo | URL, init?: RequestInit) =>
    String(url) === '/config.json'
      ? { ok: true, status: 200, statusText: 'OK', json: async () => JSON.parse(JSON.stringify(shipped)) }
      : realFetch(url, init),
  );
  sessionStorage.clear();
  // The page's own identity setup keeps tokens in cookies; a test starts
  // with none.
  for (const c of document.cookie.split(';')) {
    const name = c.split('=')[0].trim();
    if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
  }
});
afterEach(async () => {
  // Each test starts signed out.
  await signOut().catch(() => {});
  act(() => root.unmount());
  container.remove();
  await new Promise((r) => setTimeout(r, 150));
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('sign-in pages', () => {
  it('refuses a wrong password, then signs in and asks which client to work for', { timeout: 20000 }, async () => {
    await open('#/auth/login?redirect=%2Fdata-extract', 'Secure data extraction and analysis platform');
    type('#username', '   ');
    type('#password', 'x');
    act(() => button('Sign In').click());
    await until('the empty-name text', () => text().includes('Please enter your username or email.'));
    expect(peer.requests()).toEqual([]);

    type('#username', ' alice ');
    type('#password', 'Wrong#Horse1');
    act(() => button('Sign In').click());
    await until('the refusal', () => text().includes('Incorrect username or password. Please try again.'));

    type('#password', 'Correct#Horse1');
    act(() => button('Sign In').click());
    await until('the client gate', () => text().includes('Select Client'));
    expect(Array.from(container.querySelectorAll('option')).map((o) => o.value)).toEqual(['acme', 'beta']);
    act(() => button('Continue').click());
    await until('the target route', () => window.location.hash === '#/data-extract' && !text().includes('Select Client'));
    expect(sessionStorage.getItem('selected-client')).toBe('acme');
    // The page shown again after the gate may have moved on before the
    // sign-in handler's own navigation (after its sign-in state read and
    // 100 ms); that one and its 100 ms re-check must land in this test.
    await act(() => new Promise((r) => setTimeout(r, 500)));
  });

  it('sends a user whose password must be reset on to the forgot-password page', { timeout: 20000 }, async () => {
    await open('#/auth/login?redirect=%2Fdata-extract', 'Secure data extraction and analysis platform');
    type('#username', 'reset');
    type('#password', 'Reset#Pass1');
    act(() => button('Sign In').click());
    await until('the reset text', () => text().includes('Your password must be reset. Redirecting to password reset...'));
    await until('the forgot-password page', () => text().includes('Recover access to your account'));
    expect(window.location.hash).toBe('#/auth/forgot-password?redirect=%2Fdata-extract');
  });

  it('takes a new password with the checklist, then the authenticator code', { timeout: 20000 }, async () => {
    await open('#/auth/login?redirect=%2Fdata-extract%2Fdecrypt', 'Secure data extraction and analysis platform');
    type('#username', 'newbie');
    type('#password', 'Temp#Pass1');
    act(() => button('Sign In').click());
    await until('the new-password page', () => text().includes('Change Your Password'));
    await pause();
    expect(window.location.hash).toBe('#/auth/new-password?redirect=%2Fdata-extract%2Fdecrypt');

    type('#new-password', 'Brand#New1');
    type('#confirm-password', 'Brand#New2');
    expect(text()).toContain('✗ Passwords do not match');
    expect(button('Change Password').disabled).toBe(true);
    type('#confirm-password', 'Brand#New1');
    expect(text()).toContain('✓ Passwords match');
    expect(text()).toContain('✓ Special character (!@#$%^&*)');
    act(() => button('Change Password').click());

    await until('the authenticator form', () => text().includes('Authenticator App Verification'));
    await pause();
    expect(text()).toContain('Open your Google Authenticator and enter the current 6-digit code');
    expect(JSON.parse(sessionStorage.getItem('mfa-user-attributes')!)).toEqual({ appName: 'Google Authenticator' });
    expect(sessionStorage.getItem('mfa-challenge-type')).toBe('CONFIRM_SIGN_IN_WITH_TOTP_CODE');
    type('#mfa-code', '13a5790');
    expect(container.querySelector<HTMLInputElement>('#mfa-code')!.value).toBe('135790');
    act(() => button('Verify Code').click());
    await until('the target route', () => window.location.hash === '#/data-extract/decrypt');
    expect(sessionStorage.getItem('mfa-user-attributes')).toBeNull();
  });

  it('resets a forgotten password through both reset pages', { timeout: 20000 }, async () => {
    await open('#/auth/confirm-reset-password', 'Recover access to your account');
    // Nothing stored: the confirm-reset page sent the user to ask for a code.
    await pause();
    expect(window.location.hash).toBe('#/auth/forgot-password');
    type('#reset-name', 'forget@example.test');
    act(() => button('Send Reset Code').click());
    await until('the sent view', () => text().includes('Reset Code Sent'));
    expect(sessionStorage.getItem('reset-email')).toBe('forget@example.test');
    await pause();
    act(() => button('Continue to Reset').click());
    await until('the reset form', () => text().includes('A verification code has been sent to f***@example.test'));
    await pause();

    type('#reset-code', '999999');
    type('#new-password', 'Fresh#Pass9');
    type('#confirm-password', 'Fresh#Pass9');
    act(() => button('Reset Password').click());
    await until('the code refusal', () => text().includes('Invalid verification code. Please check and try again.'));
    type('#reset-code', '123456');
    act(() => button('Reset Password').click());
    await until('the done view', () => text().includes('Password Reset Successful'));
    expect(sessionStorage.getItem('reset-email')).toBeNull();
    const calls = peer.requests().filter((r) => r.target.endsWith('ConfirmForgotPassword'));
    expect(calls.map((c) => c.status)).toEqual([400, 200]);
  });

  it('sends a multi-factor visit without a challenge to sign-in, and offers no form for an unknown step', { timeout: 20000 }, async () => {
    await open('#/auth/mfa-challenge', 'Secure data extraction and analysis platform');
    expect(window.location.hash).toBe('#/auth/login');
    act(() => root.unmount());
    container.remove();
    await pause();

    sessionStorage.setItem('mfa-user-attributes', '{"appName":"Google Authenticator"}');
    await open('#/auth/mfa-challenge?type=CONTINUE_SIGN_IN_WITH_MFA_SELECTION&redirect=%2Fx', 'Additional Verification Required');
    expect(text()).toContain('Challenge type: CONTINUE_SIGN_IN_WITH_MFA_SELECTION');
    expect(sessionStorage.getItem('mfa-challenge-type')).toBe('CONTINUE_SIGN_IN_WITH_MFA_SELECTION');
    await pause();
    act(() => button('Return to Login').click());
    expect(window.location.hash).toBe('#/auth/login?redirect=%2Fx');
    expect(sessionStorage.getItem('mfa-challenge-type')).toBeNull();
    expect(sessionStorage.getItem('mfa-user-attributes')).toBeNull();
  });
});
