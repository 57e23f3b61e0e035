// The password keys against values made independently with Python's
// hashlib (pbkdf2_hmac and sha256), so a wrong salt, round count, text
// encoding or hex form shows here.
import { describe, expect, it } from 'vitest';
import { derivePasswordKey, deriveLegacyPasswordKey } from '@/lib/crypto/password-key';

const VECTORS = [
  {
    password: 'correct horse',
    datasetId: 'dataset_1700000000000',
    key: '415d180c3bd38cb8ef98d8c069a394912e4283400d77ee85ef96f88439cf86cc',
    legacy: '7194e12950d083f48e7c1ced24fd50bc213ab23eaad3e47c3552fe07c6bec033',
  },
  {
    password: 'pässwörd ✓',
    datasetId: 'dataset_42',
    key: '39574c1c64f9f56048c1ae2c9ef6042d2b1fa697e8f0abf3daa61465cd82d21e',
    legacy: '5db4989898ff0d10c45b91283492985874b1f4913916e6b59846c9536a19f56c',
  },
];

describe('password keys', () => {
  it.each(VECTORS)('derives both forms for $password', async (v) => {
    expect(await derivePasswordKey(v.password, v.datasetId)).toEqual({ derivedKeyHex: v.key, datasetId: v.datasetId });
    expect(await deriveLegacyPasswordKey(v.password, v.datasetId)).toEqual({ derivedKeyHex: v.legacy, datasetId: v.datasetId });
  });

  it('makes no current key without a password or a dataset id', async () => {
    expect(await derivePasswordKey('', 'dataset_1')).toBeNull();
    expect(await derivePasswordKey('secret', '')).toBeNull();
  });

  it.each(['', '   ', '\t\n'])('refuses the legacy form for the blank password %j', async (pw) => {
    await expect(deriveLegacyPasswordKey(pw, 'dataset_1')).rejects.toThrow('Password cannot be empty');
  });
});
