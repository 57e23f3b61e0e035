// Runs the identity setup once when the page mounts; its state is read with
// useAmplify. A failed setup stays in `error` for the page's life.
import React, { createContext, useContext, useEffect, useState } from 'react';
import { AmplifyState, INITIAL_AMPLIFY_STATE, runIdentitySetup } from '@/lib/identity-state';

const AmplifyContext = createContext<AmplifyState>(INITIAL_AMPLIFY_STATE);

export function useAmplify(): AmplifyState {
  return useContext(AmplifyContext);
}

export function AmplifyProvider({ children }: { children: React.ReactNode }) {
  const [state, setState] = useState<AmplifyState>(INITIAL_AMPLIFY_STATE);

  useEffect(() => {
    let cancelled = false;
    void runIdentitySetup().then((next) => {
      if (!cancelled) setState(next);
    });
    return () => {
      cancelled = true;
    };
  }, []);

  return <AmplifyContext.Provider value={state}>{children}</AmplifyContext.Provider>;
}
