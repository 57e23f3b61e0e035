// Runs the identity test peer (tests/peers/identity.py) on loopback and
// points the identity client at it, with tokens kept in memory.
import { ChildProcess, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Amplify } from 'aws-amplify';
import { cognitoUserPoolsTokenProvider } from 'aws-amplify/auth/cognito';

export const POOL_ID = 'eu-west-2_TestPool1';
export const CLIENT_ID = 'test-client';

export interface PeerUser {
  username: string;
  password: string;
  groups?: string[];
  email?: string;
  status?: 'CONFIRMED' | 'FORCE_CHANGE_PASSWORD' | 'RESET_REQUIRED';
  mfa?: string;
  mfa_code?: string;
}

export interface IdentityPeer {
  url: string;
  // The requests the peer received, as its log lines.
  requests(): Array<{ target: string; body: Record<string, unknown>; status: number; error: string | null }>;
  stop(): void;
}

const PEER = path.resolve(__dirname, '../../../tests/peers/identity.py');

export async function startIdentityPeer(users: PeerUser[], switches: string[] = []): Promise<IdentityPeer> {
  const dir = mkdtempSync(path.join(tmpdir(), 'identity-peer-'));
  const usersFile = path.join(dir, 'users.json');
  const log = path.join(dir, 'requests.log');
  writeFileSync(usersFile, JSON.stringify(users));
  writeFileSync(log, '');
  const child: ChildProcess = spawn(
    '/usr/bin/python3',
    [PEER, '--port', '0', '--log', log, '--users', usersFile, '--pool-id', POOL_ID, '--client-id', CLIENT_ID, ...switches],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const port = await new Promise<number>((resolve, reject) => {
    let seen = '';
    child.once('exit', (code) => reject(new Error(`identity peer exited with ${code}`)));
    child.stdout!.on('data', (chunk) => {
      seen += String(chunk);
      const m = /^LISTENING (\d+)\n/.exec(seen);
      if (m) resolve(Number(m[1]));
    });
  });
  return {
    url: `http://127.0.0.1:${port}`,
    requests: () =>
      readFileSync(log, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    stop: () => child.kill(),
  };
}

// Configures the identity client for the peer, user pool and identity pool
// both, with a fresh in-memory token store.
export function useIdentityPeer(peer: IdentityPeer): Map<string, string> {
  const tokens = new Map<string, string>();
  Amplify.configure({
    Auth: {
      Cognito: {
        userPoolId: POOL_ID,
        userPoolClientId: CLIENT_ID,
        userPoolEndpoint: peer.url,
        identityPoolId: 'eu-west-2:test-identity-pool',
        identityPoolEndpoint: peer.url,
        loginWith: { username: true, email: false, phone: false },
      },
    },
  });
  cognitoUserPoolsTokenProvider.setKeyValueStorage({
    setItem: async (k, v) => void tokens.set(k, v),
    getItem: async (k) => tokens.get(k) ?? null,
    removeItem: async (k) => void tokens.delete(k),
    clear: async () => tokens.clear(),
  });
  return tokens;
}
