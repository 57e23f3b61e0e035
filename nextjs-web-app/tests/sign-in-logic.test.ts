// The sign-in pages' rules apart from React: clients from groups, masked
// addresses, error texts and the password checklist.
import { describe, expect, it } from 'vitest';
import { clientIdsOfGroups, decodeJwtPayload } from '@/lib/auth/session';
import { codeDigits, formForChallenge, maskEmail, shownEmail, shownPhone } from '@/lib/auth/mfa-context';
import {
  forgotPasswordErrorText,
  loginErrorText,
  maskResetName,
  signInOutcome,
  withRedirect,
} from '@/lib/auth/sign-in-flow';
import { isPasswordValid, passwordRules, passwordsMatch } from '@/lib/auth/password-rules';

function err(name: string | undefined, message?: string) {
  return Object.assign(new Error(message ?? ''), name === undefined ? { name: '' } : { name });
}

describe('client rule', () => {
  it.each([
    [['acme-users', 'Beta-Users', 'gammausers', 'zetaUsers', 'admins'], ['Beta', 'acme', 'gamma', 'zeta']],
    [['acme-users', 'ACME-USERS'], ['ACME', 'acme']],
    [['users'], []],
    [['-users'], ['-']],
    [['acmeUSERS', 'x-users', 'x-Users'], ['x']],
    [[], []],
  ])('%j gives %j', (groups, clients) => {
    expect(clientIdsOfGroups(groups)).toEqual(clients);
  });

  it('reads the payload of a URL-safe token, and nothing from a malformed one', () => {
    // "ü" and "?" make "-" and "_" appear in the URL-safe form.
    const payload = { 'cognito:groups': ['ü-users'], n: '>>>???' };
    const body = Buffer.from(JSON.stringify(payload)).toString('base64url');
    expect(body).toMatch(/[-_]/);
    expect(decodeJwtPayload(`h.${body}.s`)).toEqual(payload);
    expect(decodeJwtPayload(`h.${body}`)).toEqual({});
    expect(decodeJwtPayload('h.!!!.s')).toEqual({});
  });
});

describe('masked addresses and codes', () => {
  it.each([
    ['abcde@example.com', 'a***e@example.com'],
    ['ab@x.io', 'a*@x.io'],
    ['a@x.io', 'a*@x.io'],
    ['@x.io', '@x.io'],
    ['abc@', 'abc@'],
    ['plain', 'plain'],
  ])('maskEmail(%s) = %s', (input, out) => expect(maskEmail(input)).toBe(out));

  it('shows the stored phone and address as the multi-factor page does', () => {
    expect(shownPhone({})).toBe('your phone');
    expect(shownPhone({ phoneNumber: '+44*****89' })).toBe('+44*****89');
    expect(shownPhone({ phoneNumber: '+447700900123' })).toBe('***-***-0123');
    expect(shownPhone({ phoneNumber: '123' })).toBe('123');
    expect(shownEmail({})).toBe('your email');
    expect(shownEmail({ email: 'jo@x.io' })).toBe('jo@x.io');
    expect(shownEmail({ email: 'jane@x.io' })).toBe('j**e@x.io');
    expect(shownEmail({ email: 'noat' })).toBe('noat');
  });

  it('keeps digits only in code fields, at most six', () => {
    expect(codeDigits('12a3456')).toBe('123456');
    expect(codeDigits('1234567')).toBe('123456');
  });

  it('picks the form by challenge step', () => {
    expect(['SMS_MFA', 'CONFIRM_SIGN_IN_WITH_TOTP_CODE', 'EMAIL_MFA', 'CONTINUE_SIGN_IN_WITH_MFA_SELECTION'].map(formForChallenge)).toEqual([
      'sms',
      'totp',
      'email',
      'other',
    ]);
  });

  it('masks the confirm-reset user name', () => {
    expect(maskResetName('robert')).toBe('ro***rt');
    expect(maskResetName('rob@x.io')).toBe('r***@x.io');
    expect(maskResetName('rob@x.io@y')).toBe('r***@x.io');
  });
});

describe('sign-in outcome', () => {
  it('stores a masked address only for a user name with "@"', () => {
    const step = { isSignedIn: false, nextStep: { signInStep: 'CONFIRM_SIGN_IN_WITH_EMAIL_CODE' } } as never;
    expect(signInOutcome(step, 'abcde@x.io', '/a b')).toEqual({
      kind: 'navigate',
      route: '/auth/mfa-challenge?type=CONFIRM_SIGN_IN_WITH_EMAIL_CODE&redirect=%2Fa%20b',
      mfa: { email: 'a***e@x.io', appName: 'Google Authenticator' },
    });
    expect(signInOutcome(step, 'abcde', undefined)).toMatchObject({ mfa: { appName: 'Google Authenticator' } });
    expect((signInOutcome(step, 'abcde', undefined) as { mfa: object }).mfa).not.toHaveProperty('email');
    expect(signInOutcome({ isSignedIn: false, nextStep: { signInStep: 'DONE' } } as never, 'x', undefined)).toEqual({ kind: 'incomplete' });
    expect(withRedirect('/auth/login', '')).toBe('/auth/login');
  });
});

describe('error texts', () => {
  it.each([
    [err('NotAuthorizedException', 'network down'), 'Incorrect username or password. Please try again.'],
    [err('LimitExceededException'), 'Too many login attempts. Please try again later.'],
    [err('NetworkError'), 'Network error. Please check your connection and try again.'],
    [err('Error', 'A Network failure'), 'Network error. Please check your connection and try again.'],
    [err('Error', 'Bad Password given'), 'Bad Password given'],
    [err('Error', 'boom'), 'An error occurred during login. Please try again.'],
    [err(undefined), 'Login failed. Please try again.'],
    [{}, 'Login failed. Please try again.'],
  ])('login: %s', (e, text) => expect(loginErrorText(e)).toBe(text));

  it('tests the name before the message on the reset pages', () => {
    expect(forgotPasswordErrorText(err('NotAuthorizedException', 'network'))).toBe('Your account is disabled. Please contact support.');
    expect(forgotPasswordErrorText(err('Whatever', 'no network'))).toBe('Network error. Please check your connection and try again.');
    expect(forgotPasswordErrorText(err('Whatever', 'x'))).toBe('Failed to send reset code. Please try again.');
  });
});

describe('password rules', () => {
  const failed = (p: string) => passwordRules(p).filter((r) => !r.met).map((r) => r.label);
  it.each([
    ['Ab1!xyz', ['At least 8 characters']],
    ['Abcdefg1/', ['Special character (!@#$%^&*)']],
    ['Abcdefg1 ', ['Special character (!@#$%^&*)']],
    ['Abcdefg1~`', ['Special character (!@#$%^&*)']],
    ['Äöüéßñç1!', ['Uppercase letter (A-Z)', 'Lowercase letter (a-z)']],
    ['Abcdefg1"', []],
    ['Abcdefg1|', []],
    ['Abcdefg1\\', []],
  ])('%j fails %j', (p, labels) => {
    expect(failed(p)).toEqual(labels);
    expect(isPasswordValid(p)).toBe(labels.length === 0);
  });

  it('matches only equal, non-empty entries', () => {
    expect(passwordsMatch('Abcdefg1!', 'Abcdefg1?')).toBe(false);
    expect(passwordsMatch('', '')).toBe(false);
    expect(passwordsMatch('Abcdefg1!', 'Abcdefg1!')).toBe(true);
  });
});
