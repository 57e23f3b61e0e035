// What the sign-in state needs of the identity client, behind one small
// interface so the frame, the client gate and the stores can be built and
// tested before the sign-in screens exist. Until a real source is
// registered nobody is signed in.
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
}

export const noSignInSource: SignInSource = {
  readSession: async () => null,
  getIdToken: async () => null,
  signOutEverywhere: async () => {},
};

let registered: SignInSource = noSignInSource;

export function registerSignInSource(source: SignInSource): void {
  registered = source;
}

export function signInSource(): SignInSource {
  return registered;
}
