// The user name a reset code was sent for, kept in session storage under
// "reset-email" between the forgot-password and confirm-reset pages.
export const RESET_EMAIL_KEY = 'reset-email';

function session(): Storage | null {
  return typeof window === 'undefined' || !window.sessionStorage ? null : window.sessionStorage;
}

export function getResetEmail(): string | null {
  try {
    return session()?.getItem(RESET_EMAIL_KEY) ?? null;
  } catch {
    return null;
  }
}

export function storeResetEmail(value: string): void {
  try {
    session()?.setItem(RESET_EMAIL_KEY, value);
  } catch {
    // Without storage the confirm-reset page sends the user back here.
  }
}

export function clearResetEmail(): void {
  try {
    session()?.removeItem(RESET_EMAIL_KEY);
  } catch {
    // Nothing to clear.
  }
}
