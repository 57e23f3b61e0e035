// The sign-in source backed by the identity client: the current-user read,
// the session's ID token (renewed by the client when expired) and the
// global sign-out.
import { getCurrentUser, signOut } from 'aws-amplify/auth';
import type { SignInSource } from './sign-in-source';
import { getAvailableClientIds, getIdToken } from './session';

export const amplifySignInSource: SignInSource = {
  async readSession() {
    // Throws when nobody is signed in; the caller treats that as signed out.
    const current = await getCurrentUser();
    const clientIds = await getAvailableClientIds();
    return {
      user: { ...(current.signInDetails ? { signInDetails: current.signInDetails } : {}), username: current.username, userId: current.userId },
      clientIds,
    };
  },
  getIdToken,
  async signOutEverywhere() {
    await signOut({ global: true });
  },
  async signOutHere() {
    await signOut();
  },
};
