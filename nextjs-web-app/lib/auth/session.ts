// Session functions over the identity client: the ID token, the user's
// clients from its "{client}-users" groups, and identity-pool credentials.
// None of them throws; a failure is logged and gives null or an empty value.
import { fetchAuthSession } from 'aws-amplify/auth';
import { logger } from '../logger';

export function decodeJwtPayload(token: string): Record<string, unknown> {
  try {
    const parts = token.split('.');
    if (parts.length !== 3) throw new Error('Invalid JWT format');
    const b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    const padded = b64 + '='.repeat((4 - (b64.length % 4)) % 4);
    const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
    const payload = JSON.parse(new TextDecoder().decode(bytes));
    return payload && typeof payload === 'object' && !Array.isArray(payload) ? payload : {};
  } catch (e) {
    logger.error('Failed to decode JWT:', e);
    return {};
  }
}

// The client a group names: "{client}-users" in any case, or "{client}users"
// / "{client}Users" with that ending's case kept exactly; else null.
export function clientOfGroup(group: string): string | null {
  const dashed = /^(.+)-users$/i.exec(group);
  if (dashed) return dashed[1];
  const plain = /^(.+)[uU]sers$/.exec(group);
  return plain ? plain[1] : null;
}

function groupsOf(payload: Record<string, unknown>): string[] {
  const groups = payload['cognito:groups'];
  return Array.isArray(groups) ? groups.filter((g): g is string => typeof g === 'string') : [];
}

// Unique client ids in ascending code-unit order (not locale order, so
// upper-case names come first).
export function clientIdsOfGroups(groups: string[]): string[] {
  const ids = new Set<string>();
  for (const g of groups) {
    const id = clientOfGroup(g);
    if (id !== null) ids.add(id);
  }
  return Array.from(ids).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export async function getIdToken(): Promise<string | null> {
  try {
    const session = await fetchAuthSession();
    const token = session.tokens?.idToken;
    if (token) return token.toString();
    logger.error('No ID token in session');
    return null;
  } catch (e) {
    logger.error('Failed to get ID token:', e);
    return null;
  }
}

export async function getAvailableClientIds(): Promise<string[]> {
  try {
    const token = await getIdToken();
    if (!token) return [];
    return clientIdsOfGroups(groupsOf(decodeJwtPayload(token)));
  } catch (e) {
    logger.error('Failed to get available client IDs:', e);
    return [];
  }
}

export interface CognitoCredentials {
  access_token: string;
  id_token: string;
  refresh_token: string;
  aws_access_key_id: string;
  aws_secret_access_key: string;
  aws_session_token: string;
  region: string;
  client_id: string;
}

export async function getSessionCredentials(): Promise<CognitoCredentials | null> {
  try {
    const session = await fetchAuthSession();
    const creds = session.credentials;
    if (!creds) {
      logger.error('No AWS credentials in session - Identity Pool may not be configured');
      return null;
    }
    const idToken = session.tokens?.idToken?.toString();
    const accessToken = session.tokens?.accessToken?.toString();
    if (!idToken || !accessToken) {
      logger.error('No tokens in session');
      return null;
    }
    // The first client group in the token's own order, not the sorted list.
    const groups = groupsOf(decodeJwtPayload(idToken));
    const clientId = groups.map(clientOfGroup).find((c): c is string => c !== null);
    if (!clientId) {
      logger.warn('Could not extract client ID from user groups:', groups);
      logger.warn('User must belong to a group matching pattern "[ClientId]-users"');
      return null;
    }
    if (!creds.sessionToken) {
      logger.warn('No session token in credentials - key service operations may fail');
      logger.warn('The identity pool may not be configured properly');
    }
    const result: CognitoCredentials = {
      access_token: accessToken,
      id_token: idToken,
      refresh_token: '',
      aws_access_key_id: creds.accessKeyId,
      aws_secret_access_key: creds.secretAccessKey,
      aws_session_token: creds.sessionToken ?? '',
      region: 'eu-west-2',
      client_id: clientId,
    };
    logger.info('AWS credentials fetched successfully', {
      hasAccessKey: !!result.aws_access_key_id,
      hasSecretKey: !!result.aws_secret_access_key,
      hasSessionToken: !!result.aws_session_token,
      clientId,
    });
    return result;
  } catch (e) {
    logger.error('Failed to get AWS credentials:', e);
    return null;
  }
}
