// What the multi-factor page shows about a pending challenge, kept in
// session storage between the sign-in page and that page.
import { logger } from '../logger';

export const MFA_CHALLENGE_TYPE_KEY = 'mfa-challenge-type';
export const MFA_USER_ATTRIBUTES_KEY = 'mfa-user-attributes';
export const DEFAULT_APP_NAME = 'Google Authenticator';

export interface MfaContext {
  email?: string;
  phoneNumber?: string;
  appName?: string;
}

function session(): Storage | null {
  return typeof window === 'undefined' || !window.sessionStorage ? null : window.sessionStorage;
}

export function storeMfaContext(context: MfaContext): void {
  try {
    session()?.setItem(MFA_USER_ATTRIBUTES_KEY, JSON.stringify(context));
  } catch (e) {
    logger.warn('Failed to store MFA context:', e);
  }
}

export function getMfaContext(): MfaContext {
  try {
    const text = session()?.getItem(MFA_USER_ATTRIBUTES_KEY);
    if (!text) return {};
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as MfaContext) : {};
  } catch (e) {
    logger.warn('Failed to retrieve MFA context:', e);
    return {};
  }
}

export function clearMfaContext(): void {
  try {
    session()?.removeItem(MFA_CHALLENGE_TYPE_KEY);
    session()?.removeItem(MFA_USER_ATTRIBUTES_KEY);
  } catch (e) {
    logger.warn('Failed to clear MFA context:', e);
  }
}

export function storeChallengeType(type: string): void {
  try {
    session()?.setItem(MFA_CHALLENGE_TYPE_KEY, type);
  } catch (e) {
    logger.warn('Failed to store MFA context:', e);
  }
}

export function getStoredChallengeType(): string | null {
  try {
    return session()?.getItem(MFA_CHALLENGE_TYPE_KEY) ?? null;
  } catch (e) {
    logger.warn('Failed to retrieve MFA context:', e);
    return null;
  }
}

// "alice@x" -> "a***e@x"; a local part of one or two characters keeps only
// its first character.
export function maskEmail(address: string): string {
  const at = address.indexOf('@');
  if (at < 0) return address;
  const local = address.slice(0, at);
  const domain = address.slice(at + 1);
  if (!local || !domain) return address;
  return `${maskLocal(local)}@${domain}`;
}

function maskLocal(local: string): string {
  if (local.length <= 2) return `${local[0]}*`;
  return `${local[0]}${'*'.repeat(local.length - 2)}${local[local.length - 1]}`;
}

export function shownPhone(context: MfaContext): string {
  const phone = context.phoneNumber;
  if (!phone) return 'your phone';
  if (phone.includes('*')) return phone;
  return phone.length >= 4 ? `***-***-${phone.slice(-4)}` : phone;
}

export function shownEmail(context: MfaContext): string {
  const email = context.email;
  if (!email) return 'your email';
  if (email.includes('*')) return email;
  const at = email.indexOf('@');
  if (at <= 0 || at === email.length - 1) return email;
  const local = email.slice(0, at);
  const rest = email.slice(at + 1);
  return `${local.length > 2 ? maskLocal(local) : local}@${rest}`;
}

export function shownAppName(context: MfaContext): string {
  return context.appName || DEFAULT_APP_NAME;
}

// Which form the multi-factor page shows for a challenge step.
export type MfaForm = 'sms' | 'totp' | 'email' | 'other';

export function formForChallenge(type: string): MfaForm {
  switch (type) {
    case 'SMS_MFA':
    case 'CONFIRM_SIGN_IN_WITH_SMS_CODE':
      return 'sms';
    case 'SOFTWARE_TOKEN_MFA':
    case 'CONFIRM_SIGN_IN_WITH_TOTP_CODE':
      return 'totp';
    case 'EMAIL_MFA':
    case 'CONFIRM_SIGN_IN_WITH_EMAIL_CODE':
      return 'email';
    default:
      return 'other';
  }
}

// Code fields keep digits only, at most six.
export function codeDigits(typed: string): string {
  return typed.replace(/[^0-9]/g, '').slice(0, 6);
}
