// The rule set new passwords are checked against while the user types.
export interface PasswordRule {
  label: string;
  met: boolean;
}

const SPECIALS = new Set('!@#$%^&*()_+=-[]{};\':\\,.<>?"|'.split(''));

export function passwordRules(password: string): PasswordRule[] {
  const chars = password.split('');
  return [
    { label: 'At least 8 characters', met: password.length >= 8 },
    { label: 'Uppercase letter (A-Z)', met: /[A-Z]/.test(password) },
    { label: 'Lowercase letter (a-z)', met: /[a-z]/.test(password) },
    { label: 'Number (0-9)', met: /[0-9]/.test(password) },
    { label: 'Special character (!@#$%^&*)', met: chars.some((c) => SPECIALS.has(c)) },
  ];
}

export function isPasswordValid(password: string): boolean {
  return passwordRules(password).every((r) => r.met);
}

export function passwordsMatch(password: string, confirmation: string): boolean {
  return confirmation !== '' && password === confirmation;
}
