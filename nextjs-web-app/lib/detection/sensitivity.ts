// Proposes protection for a column from its name and a few sample values:
// values decide first (NHS, e-mail and National Insurance numbers, UK
// postcodes and telephone numbers), the name only when no value test
// reaches its share. Pure; tuned for UK health and public-sector data.
import type { AnonOptions } from '../datasets/types';

export type SensitivityKind = 'nhs' | 'email' | 'ni' | 'postcode' | 'phone' | 'dob' | 'name' | 'address' | 'none';
export type Confidence = 'high' | 'medium' | 'low';

export interface SensitivityResult {
  shouldFlag: boolean;
  kind: SensitivityKind;
  anonPattern?: 'token' | 'date' | 'postcode';
  anonOptions?: AnonOptions;
  confidence: Confidence;
}

const MAX_SAMPLES = 50;

// Weights 10 down to 2 over the first nine digits; a check of 11 reads as
// 0 and a check of 10 means no valid number has these nine digits.
export function isNhsNumber(sample: string): boolean {
  const digits = sample.replace(/\s/g, '');
  if (!/^[0-9]{10}$/.test(digits)) return false;
  let sum = 0;
  for (let i = 0; i < 9; i++) sum += Number(digits[i]) * (10 - i);
  let check = 11 - (sum % 11);
  if (check === 11) check = 0;
  return check !== 10 && check === Number(digits[9]);
}

// The domain needs a dot with something on both sides.
export function isEmailAddress(sample: string): boolean {
  return /^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(sample);
}

export function isNationalInsuranceNumber(sample: string): boolean {
  return /^[A-CEGHJ-PR-TW-Z]{2}[0-9]{6}[A-D]$/i.test(sample.replace(/\s/g, ''));
}

export function isUkPostcode(sample: string): boolean {
  return /^[A-Z]{1,2}[0-9][A-Z0-9]? ?[0-9][A-Z]{2}$/i.test(sample);
}

export function isUkPhoneNumber(sample: string): boolean {
  return /^(\+44|44|0)[0-9]{9,10}$/.test(sample.replace(/[\s()-]/g, ''));
}

const token = (kind: SensitivityKind, confidence: Confidence): SensitivityResult => ({
  shouldFlag: true,
  kind,
  anonPattern: 'token',
  confidence,
});
const postcode = (confidence: Confidence): SensitivityResult => ({
  shouldFlag: true,
  kind: 'postcode',
  anonPattern: 'postcode',
  anonOptions: { postcodeLevel: 'district' },
  confidence,
});

const VALUE_TESTS: Array<{ test: (s: string) => boolean; share: number; result: () => SensitivityResult }> = [
  { test: isNhsNumber, share: 0.3, result: () => token('nhs', 'high') },
  { test: isEmailAddress, share: 0.3, result: () => token('email', 'high') },
  { test: isNationalInsuranceNumber, share: 0.3, result: () => token('ni', 'high') },
  { test: isUkPostcode, share: 0.8, result: () => postcode('high') },
  { test: isUkPhoneNumber, share: 0.8, result: () => token('phone', 'high') },
];

// A word that stands in the name with no letter a-z touching it; digits,
// underscores and other signs all count as boundaries.
const word = (alternatives: string) => new RegExp(`(?<![a-z])(?:${alternatives})(?![a-z])`);

const NHS_WORDS = word('nhs|nhsno|nhsnumber');
const DOB_WORDS = word('dob|birth|dateofbirth|birthdate');
const POSTCODE_WORDS = word('postcode|zip|zipcode');
const EMAIL_WORDS = word('email');
const PHONE_WORDS = word('phone|tel|telephone|mobile');
const NI_WORDS = word('nino|ninumber');
const MRN_WORD = word('mrn');
const PATIENT_ID = word('patient[_\\s-]?(?:id|ids|identifier|no|nos|num|number|mrn|uid|uuid)');
const PERSON_NAME = word(
  '(?:sur|fore|first|last|full|given|family|middle|maiden|preferred|patient|person|client|customer|mother|father|spouse|guardian|kin)[_\\s-]?names?',
);
const ADDRESS_WORDS = word('address|addr|street');

function byName(columnName: string): SensitivityResult {
  const name = columnName.toLowerCase();
  if (NHS_WORDS.test(name)) return token('nhs', 'medium');
  if (DOB_WORDS.test(name))
    return { shouldFlag: true, kind: 'dob', anonPattern: 'date', anonOptions: { dateGranularity: 'year' }, confidence: 'medium' };
  if (POSTCODE_WORDS.test(name)) return postcode('medium');
  if (EMAIL_WORDS.test(name)) return token('email', 'medium');
  if (PHONE_WORDS.test(name)) return token('phone', 'medium');
  if (NI_WORDS.test(name)) return token('ni', 'medium');
  if (name === 'patient' || name === 'patients' || MRN_WORD.test(name) || PATIENT_ID.test(name))
    return token('name', 'medium');
  if (name === 'name' || name === 'names' || PERSON_NAME.test(name)) return token('name', 'low');
  if (ADDRESS_WORDS.test(name)) return token('address', 'low');
  return { shouldFlag: false, kind: 'none', confidence: 'low' };
}

export function detectSensitiveColumn(columnName: string, samples: readonly unknown[]): SensitivityResult {
  const kept = samples
    .map((v) => (v === undefined || v === null ? '' : String(v)).trim())
    .filter((s) => s !== '')
    .slice(0, MAX_SAMPLES);
  if (kept.length > 0) {
    for (const { test, share, result } of VALUE_TESTS) {
      const passing = kept.filter(test).length;
      if (passing / kept.length >= share) return result();
    }
  }
  return byName(columnName);
}
