// The decisions of the sign-in pages, apart from React: which text an
// identity error shows, and where a sign-in step leads. The pages call the
// identity client and hand its answers here.
import type { SignInOutput } from 'aws-amplify/auth';
import { MfaContext, maskEmail, DEFAULT_APP_NAME } from './mfa-context';

export const NOT_READY_TEXT = 'Authentication service is not ready. Please wait a moment.';
export const NEW_PASSWORD_STEP = 'CONFIRM_SIGN_IN_WITH_NEW_PASSWORD_REQUIRED';
export const RESET_PASSWORD_STEP = 'RESET_PASSWORD';
export const RESET_REQUIRED_ERROR = 'PasswordResetRequiredException';

function nameOf(e: unknown): string {
  const name = (e as { name?: unknown } | null)?.name;
  return typeof name === 'string' ? name : '';
}

function messageOf(e: unknown): string {
  const message = (e as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : '';
}

// The name a failure reports as the "login_failed" event's code.
export function errorCode(e: unknown): string {
  return nameOf(e) || 'unknown';
}

// route plus "?redirect=" (or "&redirect=" when route has a query already)
// and the URL-encoded target, when there is one.
export function withRedirect(route: string, redirect: string | undefined): string {
  if (!redirect) return route;
  return `${route}${route.includes('?') ? '&' : '?'}redirect=${encodeURIComponent(redirect)}`;
}

export function loginErrorText(e: unknown): string {
  const name = nameOf(e);
  const message = messageOf(e);
  switch (name) {
    case 'NotAuthorizedException':
      return 'Incorrect username or password. Please try again.';
    case 'UserNotFoundException':
      return 'User not found. Please check your username.';
    case 'UserNotConfirmedException':
      return 'Your account is not confirmed. Please check your email for a confirmation link.';
    case RESET_REQUIRED_ERROR:
      return 'Your password must be reset. Redirecting to password reset...';
    case 'TooManyRequestsException':
    case 'LimitExceededException':
      return 'Too many login attempts. Please try again later.';
  }
  if (name === 'NetworkError' || message.toLowerCase().includes('network')) {
    return 'Network error. Please check your connection and try again.';
  }
  if (message) {
    const lower = message.toLowerCase();
    return lower.includes('username') || lower.includes('password')
      ? message
      : 'An error occurred during login. Please try again.';
  }
  return 'Login failed. Please try again.';
}

type Table = Array<[string[], string]>;

function byTable(e: unknown, names: Table, fallback: string): string {
  const name = nameOf(e);
  for (const [list, text] of names) if (list.includes(name)) return text;
  if (messageOf(e).toLowerCase().includes('network')) {
    return 'Network error. Please check your connection and try again.';
  }
  return fallback;
}

export function forgotPasswordErrorText(e: unknown): string {
  return byTable(
    e,
    [
      [['UserNotFoundException'], 'User account not found. Please check your email or username.'],
      [['InvalidParameterException'], 'Invalid email or username. Please try again.'],
      [['LimitExceededException', 'TooManyRequestsException'], 'Too many reset attempts. Please try again later.'],
      [['NotAuthorizedException'], 'Your account is disabled. Please contact support.'],
      [['UserNotConfirmedException'], 'Please confirm your email first before resetting your password.'],
    ],
    'Failed to send reset code. Please try again.',
  );
}

export function confirmResetErrorText(e: unknown): string {
  return byTable(
    e,
    [
      [['CodeMismatchException'], 'Invalid verification code. Please check and try again.'],
      [['ExpiredCodeException'], 'Verification code has expired. Please request a new one.'],
      [['InvalidPasswordException'], 'Password does not meet the required criteria.'],
      [['UserNotFoundException'], 'User account not found. Please check and try again.'],
      [['TooManyRequestsException', 'LimitExceededException'], 'Too many attempts. Please try again later.'],
    ],
    'Failed to reset password. Please try again.',
  );
}

export function newPasswordErrorText(e: unknown): string {
  return byTable(
    e,
    [
      [['InvalidPasswordException'], 'Password does not meet the required criteria.'],
      [['NotAuthorizedException'], 'Your password change was not authorized. Please try again.'],
      [['UserNotFoundException'], 'User not found. Please log in again.'],
      [['TooManyRequestsException', 'LimitExceededException'], 'Too many attempts. Please try again later.'],
    ],
    'Failed to change password. Please try again.',
  );
}

// Where a sign-in answer leads.
export type SignInOutcome =
  | { kind: 'signed-in' }
  | { kind: 'reset-required' }
  | { kind: 'navigate'; route: string; mfa?: MfaContext }
  | { kind: 'incomplete' };

export function signInOutcome(
  result: Pick<SignInOutput, 'isSignedIn' | 'nextStep'>,
  username: string,
  redirect: string | undefined,
): SignInOutcome {
  if (result.isSignedIn) return { kind: 'signed-in' };
  const step = result.nextStep?.signInStep;
  if (!step || step === 'DONE') return { kind: 'incomplete' };
  if (step === NEW_PASSWORD_STEP) return { kind: 'navigate', route: withRedirect('/auth/new-password', redirect) };
  // The identity client answers the service's PasswordResetRequiredException
  // with this step instead of failing; it leads where that failure leads.
  if (step === RESET_PASSWORD_STEP) return { kind: 'reset-required' };
  return {
    kind: 'navigate',
    route: withRedirect(`/auth/mfa-challenge?type=${step}`, redirect),
    mfa: { ...(username.includes('@') ? { email: maskEmail(username) } : {}), appName: DEFAULT_APP_NAME },
  };
}

// The step after a new password was accepted: signed in, or on to the
// multi-factor page with only the authenticator app's name known.
export function newPasswordOutcome(
  result: Pick<SignInOutput, 'isSignedIn' | 'nextStep'>,
  redirect: string | undefined,
): SignInOutcome {
  if (result.isSignedIn) return { kind: 'signed-in' };
  const step = result.nextStep?.signInStep;
  if (!step || step === 'DONE') return { kind: 'incomplete' };
  return {
    kind: 'navigate',
    route: withRedirect(`/auth/mfa-challenge?type=${step}`, redirect),
    mfa: { appName: DEFAULT_APP_NAME },
  };
}

// The masked user name of the confirm-reset notice.
export function maskResetName(name: string): string {
  const at = name.indexOf('@');
  if (at >= 0) {
    const rest = name.slice(at + 1);
    const second = rest.indexOf('@');
    return `${name.slice(0, 1)}***@${second >= 0 ? rest.slice(0, second) : rest}`;
  }
  return `${name.slice(0, 2)}***${name.slice(-2)}`;
}
