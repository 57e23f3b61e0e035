// Password keys for protected exports, made with the web view's crypto.
// The current form is PBKDF2-HMAC-SHA-256 (600,000 rounds, salt = the
// dataset id, 256 bits); the legacy form, which older exports were locked
// with and which the decrypt screen still tries, is a salted double SHA-256.
// Both are written as 64 lowercase hex characters.

export interface PasswordKey {
  derivedKeyHex: string;
  datasetId: string;
}

export const PBKDF2_ROUNDS = 600_000;
const KEY_BITS = 256;

function subtle(): SubtleCrypto {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (!c?.subtle) throw new Error('The cryptographic functions of the web view are not available');
  return c.subtle;
}

function hex(bytes: ArrayBuffer): string {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

const utf8 = (text: string) => new TextEncoder().encode(text);

// Nothing when the password or the dataset id is empty: there is no lock to make.
export async function derivePasswordKey(password: string, datasetId: string): Promise<PasswordKey | null> {
  if (!password || !datasetId) return null;
  const s = subtle();
  const base = await s.importKey('raw', utf8(password), 'PBKDF2', false, ['deriveBits']);
  const bits = await s.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: utf8(datasetId), iterations: PBKDF2_ROUNDS },
    base,
    KEY_BITS,
  );
  return { derivedKeyHex: hex(bits), datasetId };
}

export async function deriveLegacyPasswordKey(password: string, datasetId: string): Promise<PasswordKey> {
  if (password.trim() === '') throw new Error('Password cannot be empty');
  const s = subtle();
  const inner = hex(await s.digest('SHA-256', utf8(password)));
  return { derivedKeyHex: hex(await s.digest('SHA-256', utf8(inner + datasetId))), datasetId };
}
