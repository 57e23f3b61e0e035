// What the sign-in state needs of the identity client, behind one small
// interface so the frame and the client gate can be tested with a stand-in.
// The identity client's own source is registered from the start.
import { amplifySignInSource } from './amplify-source';

export interface SignedInUser {
  username: string;
  userId: string;
  [key: string]: unknown;
}

export interface SignInSource {
  // The signed-in user with their client ids, or null when nobody is.
  readSession(): Promise<{ user: SignedInUser; clientIds: string[] } | null>;
  // The current ID token, or null.
  getIdToken(): Promise<string | null>;
  // Signs out of every session of the user.
  signOutEverywhere(): Promise<void>;
  // Signs out of this window only; sources without it have nothing local.
  signOutHere?(): Promise<void>;
}

export const noSignInSource: SignInSource = {
  readSession: async () => null,
  getIdToken: async () => null,
  signOutEverywhere: async () => {},
};

let registered: SignInSource = amplifySignInSource;

export function registerSignInSource(source: SignInSource): void {
  registered = source;
}

export function signInSource(): SignInSource {
  return registered;
}
