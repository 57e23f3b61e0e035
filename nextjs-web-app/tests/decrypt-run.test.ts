// The decrypt screen's steps without React: the dataset choice, the output
// path, the checks in their order and the run with its legacy-key retry,
// with the command calls recorded.
import { describe, expect, it } from 'vitest';
import type { DataSet } from '@/lib/datasets/types';
import { derivePasswordKey, deriveLegacyPasswordKey } from '@/lib/crypto/password-key';
import {
  DecryptCsvConfig,
  DecryptForm,
  DecryptResult,
  analyzeFile,
  checkDecryption,
  datasetsForClient,
  decryptButtonText,
  outputFilePath,
  runDecryption,
  toggleAll,
} from '@/lib/decrypt/decrypt-run';

function dataset(id: string, clientId?: string, key = 'd3JhcHBlZA=='): DataSet {
  const at = new Date('2025-06-01T10:00:00Z');
  return {
    id, name: id, description: '', periodStart: at, periodEnd: at, financialYear: 2025, spansMultipleYears: false,
    dataSources: [], clientId, encryptedDataKey: key || undefined, createdAt: at, updatedAt: at,
  };
}

function form(changes: Partial<DecryptForm> = {}): DecryptForm {
  return {
    inputPath: '/home/u/exports/people.csv', outputFolder: '', datasetId: 'dataset_1', password: '',
    delimiter: ',', hasHeaders: true,
    columns: [{ name: 'email_encrypted', selected: true }, { name: 'id', selected: false }, { name: 'nhs_encrypted', selected: true }],
    ...changes,
  };
}

const ok = (n: number): DecryptResult => ({ success: true, message: `Successfully decrypted ${n} rows`, total_rows_processed: n, output_file_path: '/out.csv', error: null });
const bad = (error: string): DecryptResult => ({ success: false, message: 'Failed to decrypt values', total_rows_processed: 0, output_file_path: '', error });

function calls(answers: (DecryptResult | Error)[], token: string | null = 'id-token') {
  const sent: DecryptCsvConfig[] = [];
  return {
    sent,
    decryptCsv: async (c: DecryptCsvConfig) => {
      sent.push(JSON.parse(JSON.stringify(c)));
      const a = answers.shift();
      if (a instanceof Error) throw a;
      return a!;
    },
    getIdToken: async () => token,
  };
}

describe('decrypt screen logic', () => {
  it('offers only the datasets of the selected client', () => {
    const list = [dataset('a', 'acme'), dataset('b', 'other'), dataset('c'), dataset('d', 'acme')];
    expect(datasetsForClient(list, 'acme').map((d) => d.id)).toEqual(['a', 'd']);
    expect(datasetsForClient(list, 'nobody')).toEqual([]);
    expect(datasetsForClient(list, null).map((d) => d.id)).toEqual(['c']);
  });

  it.each([
    ['a Windows input without a folder', 'C:\\data\\export.csv', '', 'C:\\data\\decrypted\\export.csv'],
    ['a Windows folder', 'C:\\data\\export.csv', 'D:\\out', 'D:\\out\\decrypted\\export.csv'],
    ['a path of this platform', '/home/u/x/export.csv', '', '/home/u/x/decrypted/export.csv'],
    ['a folder of this platform with a trailing slash', '/home/u/export.csv', '/tmp/out/', '/tmp/out/decrypted/export.csv'],
    ['an input that ends in a separator', 'C:\\data\\', '', 'C:\\data\\decrypted\\output.csv'],
  ])('writes the copy for %s', (_name, input, folder, expected) => {
    expect(outputFilePath(input, folder)).toBe(expected);
  });

  it('toggles every column, and reads "Deselect All" only when all are chosen', () => {
    const some = form().columns;
    const all = toggleAll(some);
    expect(all.every((c) => c.selected)).toBe(true);
    expect(toggleAll(all).some((c) => c.selected)).toBe(false);
    expect([decryptButtonText(all, false), decryptButtonText(all.slice(0, 1), false), decryptButtonText(all, true)])
      .toEqual(['Decrypt 3 Columns', 'Decrypt 1 Column', 'Decrypting...']);
  });

  it('checks its inputs in order', () => {
    const list = [dataset('dataset_1', 'acme'), dataset('dataset_2', 'acme', '')];
    const cases: [Partial<DecryptForm>, string | null][] = [
      [{ inputPath: '', datasetId: '' }, 'Please select an input file'],
      [{ datasetId: '', columns: [] }, 'Please select the dataset this file was exported from'],
      [{ datasetId: 'gone' }, 'Selected dataset not found'],
      [{ datasetId: 'dataset_2', columns: [] }, 'This dataset does not have an encryption key. It may not have been used for encrypted exports yet.'],
      [{ columns: [{ name: 'a', selected: false }] }, 'Please select at least one column to decrypt'],
      [{}, null],
    ];
    for (const [changes, message] of cases) expect(checkDecryption(form(changes), list)?.message ?? null).toBe(message);
  });

  it('sends the request without a password key when no password was given', async () => {
    const c = calls([ok(12)]);
    const out = await runDecryption(form({ delimiter: '\t', hasHeaders: false }), dataset('dataset_1', 'acme'), null, c);
    expect(out).toMatchObject({ success: 'Successfully decrypted 12 rows' });
    expect(c.sent).toEqual([{
      input_file_path: '/home/u/exports/people.csv',
      output_file_path: '/home/u/exports/decrypted/people.csv',
      delimiter: '\t',
      has_headers: false,
      columns_to_decrypt: ['email_encrypted', 'nhs_encrypted'],
      id_token: 'id-token',
      client_id: null,
      encrypted_data_key: 'd3JhcHBlZA==',
    }]);
  });

  it('retries a failed run once with the legacy key and keeps the retry only when it succeeds', async () => {
    const key = (await derivePasswordKey('pw', 'dataset_1'))!.derivedKeyHex;
    const legacy = (await deriveLegacyPasswordKey('pw', 'dataset_1')).derivedKeyHex;
    const rescued = calls([bad('wrong key'), ok(3)]);
    expect(await runDecryption(form({ password: 'pw' }), dataset('dataset_1', 'acme'), 'acme', rescued))
      .toMatchObject({ result: ok(3), success: 'Successfully decrypted 3 rows' });
    expect(rescued.sent.map((s) => s.password_hash)).toEqual([key, legacy]);
    expect(rescued.sent[0].client_id).toBe('acme');

    for (const second of [bad('still wrong'), new Error('Failed to decrypt CSV: key service down')]) {
      const lost = calls([bad('wrong key'), second]);
      expect(await runDecryption(form({ password: 'pw' }), dataset('dataset_1'), null, lost))
        .toEqual({ result: bad('wrong key'), error: { message: 'Decryption failed', details: 'wrong key' } });
      expect(lost.sent).toHaveLength(2);
    }

    const once = calls([bad('')]);
    expect(await runDecryption(form(), dataset('dataset_1'), null, once))
      .toMatchObject({ error: { message: 'Decryption failed', details: 'Unknown error' } });
    expect(once.sent).toHaveLength(1);
  });

  it.each([
    ['a password of spaces', form({ password: '   ' }), calls([]), 0, { message: 'Error during decryption', details: 'Password cannot be empty' }],
    ['a rejected command', form(), calls([new Error('Failed to decrypt CSV: KMS id_token required for decryption')]), 1,
      { message: 'Error during decryption', details: 'Failed to decrypt CSV: KMS id_token required for decryption' }],
    ['no ID token', form(), calls([], null), 0, { message: 'Failed to get authentication token. Please ensure you are logged in.' }],
  ])('reports %s', async (_name, f, c, sent, error) => {
    expect(await runDecryption(f, dataset('dataset_1'), null, c)).toEqual({ error });
    expect(c.sent).toHaveLength(sent);
  });

  it('analyses a file with a validation, then a 10-row preview', async () => {
    const seen: unknown[] = [];
    const good = {
      validateCsvFile: async (p: string, d: string) => (seen.push(['validate', p, d]), { is_valid: true }),
      previewCsvData: async (p: string, o: object) => (seen.push(['preview', p, o]), { columns: [{ name: 'a' }, { name: 'b' }] }),
    };
    expect(await analyzeFile('/f.csv', ';', false, good)).toEqual({
      columns: [{ name: 'a', selected: false }, { name: 'b', selected: false }],
      success: 'Found 2 columns in the file',
    });
    expect(seen).toEqual([['validate', '/f.csv', ';'], ['preview', '/f.csv', { delimiter: ';', hasHeaders: false, previewRows: 10 }]]);

    const invalid = { ...good, validateCsvFile: async () => ({ is_valid: false, error: null }) };
    expect(await analyzeFile('/f.csv', ',', true, invalid)).toEqual({ error: { message: 'Invalid CSV file', details: 'Unknown error' } });
    const throws = { ...good, previewCsvData: async () => { throw new Error('Failed to preview CSV data: Failed to read headers'); } };
    expect(await analyzeFile('/f.csv', ',', true, throws)).toEqual({
      error: { message: 'Error analyzing file', details: 'Failed to preview CSV data: Failed to read headers' },
    });
    expect(await analyzeFile('', ',', true, good)).toEqual({ error: { message: 'Please select a CSV file first' } });
  });
});
