// Sensitivity detection: the value tests one by one, then whole columns
// where shares, sample handling and the name rules decide.
import { describe, expect, it } from 'vitest';
import {
  detectSensitiveColumn,
  isEmailAddress,
  isNationalInsuranceNumber,
  isNhsNumber,
  isUkPhoneNumber,
  isUkPostcode,
} from '@/lib/detection/sensitivity';

// 943 476 5919: weighted sum 299, 299 mod 11 = 2, check 9.
const NHS = '9434765919';
const NHS_2 = '4010232137';

describe('value tests', () => {
  const cases: Array<[string, (s: string) => boolean, string, boolean]> = [
    ['nhs valid', isNhsNumber, NHS, true],
    ['nhs valid with blanks', isNhsNumber, '943 476 5919', true],
    ['nhs valid, second', isNhsNumber, NHS_2, true],
    ['nhs last digit changed', isNhsNumber, '9434765918', false],
    ['nhs ten zeros (check 11 reads 0)', isNhsNumber, '0000000000', true],
    ['nhs nine digits', isNhsNumber, '943476591', false],
    ['nhs eleven digits', isNhsNumber, '94347659190', false],
    ['nhs with a letter', isNhsNumber, '943476591A', false],
    ['email plain', isEmailAddress, 'a@b.c', true],
    ['email no dot in domain', isEmailAddress, 'a@b', false],
    ['email dot first in domain', isEmailAddress, 'a@.c', false],
    ['email dot last in domain', isEmailAddress, 'a@b.', false],
    ['email two @', isEmailAddress, 'a@b@c.d', false],
    ['email blank inside', isEmailAddress, 'a b@c.d', false],
    ['email empty local part', isEmailAddress, '@b.c', false],
    ['ni plain', isNationalInsuranceNumber, 'AB123456C', true],
    ['ni lower case with blanks', isNationalInsuranceNumber, 'ab 12 34 56 c', true],
    ['ni O allowed', isNationalInsuranceNumber, 'AO123456D', true],
    ['ni D not a prefix letter', isNationalInsuranceNumber, 'DA123456A', false],
    ['ni Q not a prefix letter', isNationalInsuranceNumber, 'AQ123456A', false],
    ['ni suffix E', isNationalInsuranceNumber, 'AB123456E', false],
    ['ni five digits', isNationalInsuranceNumber, 'AB12345C', false],
    ['postcode full', isUkPostcode, 'SW1A 1AA', true],
    ['postcode lower case', isUkPostcode, 'm1 1ae', true],
    ['postcode without space', isUkPostcode, 'B338TH', true],
    ['postcode two spaces', isUkPostcode, 'SW1A  1AA', false],
    ['postcode starts with digit', isUkPostcode, '1A 1AA', false],
    ['postcode outward only', isUkPostcode, 'SW1A', false],
    ['phone london', isUkPhoneNumber, '020 7946 0958', true],
    ['phone +44 with dashes', isUkPhoneNumber, '+44 20-7946-0958', true],
    ['phone 44 mobile', isUkPhoneNumber, '447700900123', true],
    ['phone brackets', isUkPhoneNumber, '(01632) 960 001', true],
    ['phone +44 (0) form is too long', isUkPhoneNumber, '+44 (0)20 7946 0958', false],
    ['phone too short', isUkPhoneNumber, '0123 456', false],
    ['phone dot separators', isUkPhoneNumber, '020.7946.0958', false],
  ];
  it.each(cases)('%s', (_name, test, sample, expected) => {
    expect(test(sample)).toBe(expected);
  });

  it('never accepts nine digits whose check would be 10', () => {
    // 000000006: weighted sum 12, 12 mod 11 = 1, check 10.
    for (let d = 0; d <= 9; d++) expect(isNhsNumber(`000000006${d}`)).toBe(false);
  });
});

const repeat = (n: number, v: string) => Array.from({ length: n }, () => v);

describe('detectSensitiveColumn', () => {
  const token = (kind: string, confidence: string) => ({ shouldFlag: true, kind, anonPattern: 'token', confidence });
  const postcode = (confidence: string) => ({
    shouldFlag: true,
    kind: 'postcode',
    anonPattern: 'postcode',
    anonOptions: { postcodeLevel: 'district' },
    confidence,
  });
  const dob = { shouldFlag: true, kind: 'dob', anonPattern: 'date', anonOptions: { dateGranularity: 'year' }, confidence: 'medium' };
  const none = { shouldFlag: false, kind: 'none', confidence: 'low' };

  const cases: Array<[string, string, unknown[], object]> = [
    ['3 of 10 NHS numbers', 'Notes', [NHS, NHS_2, NHS, ...repeat(7, 'x')], token('nhs', 'high')],
    ['2 of 10 NHS numbers', 'Notes', [NHS, NHS_2, ...repeat(8, 'x')], none],
    ['empty and absent samples do not count', 'Notes', [NHS, ` ${NHS_2} `, NHS, ...repeat(7, 'x'), '', '  ', null, undefined, ...repeat(6, '')], token('nhs', 'high')],
    ['only the first 50 samples count', 'Notes', [...repeat(50, 'x'), ...repeat(50, NHS)], none],
    ['values come before the name', 'phone', repeat(5, '0000000000'), token('nhs', 'high')],
    ['3 of 10 e-mail addresses', 'x', ['a@b.co', 'c@d.org', 'e@f.net', ...repeat(7, 'x')], token('email', 'high')],
    ['3 of 10 NI numbers', 'x', ['AB123456C', 'ab123456d', 'CE 12 34 56 A', ...repeat(7, 'x')], token('ni', 'high')],
    ['40 of 50 postcodes', 'pc', [...repeat(40, 'SW1A 1AA'), ...repeat(10, 'x')], postcode('high')],
    ['39 of 50 postcodes, name pc', 'pc', [...repeat(39, 'SW1A 1AA'), ...repeat(11, 'x')], none],
    ['39 of 50 postcodes, name Postcode', 'Postcode', [...repeat(39, 'SW1A 1AA'), ...repeat(11, 'x')], postcode('medium')],
    ['8 of 10 phone numbers', 'x', [...repeat(8, '07700 900123'), 'x', 'y'], token('phone', 'high')],
    ['7 of 10 phone numbers', 'contact', [...repeat(7, '07700 900123'), 'x', 'y', 'z'], none],
    ['numbers as samples', 'x', [9434765919, 4010232137, 9434765919], token('nhs', 'high')],
  ];
  it.each(cases)('%s', (_name, column, samples, expected) => {
    expect(detectSensitiveColumn(column, samples)).toEqual(expected);
  });

  const names: Array<[string, object]> = [
    ['nhs_number', token('nhs', 'medium')],
    ['NHSNo', token('nhs', 'medium')],
    ['dob_2', dob],
    ['Date of Birth', dob],
    ['BirthDate', dob],
    ['zip', postcode('medium')],
    ['email_address', token('email', 'medium')],
    ['telephone_no', token('phone', 'medium')],
    ['mobile1', token('phone', 'medium')],
    ['hotel', none],
    ['telex', none],
    ['NINO', token('ni', 'medium')],
    ['patient_id', token('name', 'medium')],
    ['PatientNo', token('name', 'medium')],
    ['patient-uuid', token('name', 'medium')],
    ['patients', token('name', 'medium')],
    ['MRN', token('name', 'medium')],
    ['patient__id', none],
    ['patient_idx', none],
    ['first_name', token('name', 'low')],
    ['Surname', token('name', 'low')],
    ['patient_name', token('name', 'low')],
    ['Names', token('name', 'low')],
    ['username', none],
    ['nextofkin name', none],
    ['home_address', token('address', 'low')],
    ['addr2', token('address', 'low')],
    ['Notes', none],
  ];
  it.each(names)('name %s', (column, expected) => {
    expect(detectSensitiveColumn(column, [])).toEqual(expected);
  });
});
