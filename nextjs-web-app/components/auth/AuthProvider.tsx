// The sign-in state shared by every screen (read with useAuth): the user,
// their clients and the client chosen for this session. The session comes
// from the registered sign-in source once the identity setup is done.
import React, { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { useAmplify } from '@/components/shell/AmplifyProvider';
import { getStoredClient, storeSelectedClient } from '@/lib/auth/client-storage';
import { SignInSource, SignedInUser, signInSource } from '@/lib/auth/sign-in-source';
import { setTelemetryToken } from '@/lib/telemetry';

export interface AuthState {
  user: SignedInUser | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  availableClients: string[];
  selectedClient: string | null;
  selectClient: (id: string) => void;
  clientSelectionRequired: boolean;
  refetch: () => Promise<void>;
}

const AuthContext = createContext<AuthState | null>(null);

export function useAuth(): AuthState {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within an AuthProvider');
  return value;
}

// Which client a session starts with: the only one, or the stored choice
// when it is still one of the user's.
export function initialClient(clientIds: string[], stored: string | null): string | null {
  if (clientIds.length === 1) return clientIds[0];
  if (clientIds.length > 1 && stored !== null && clientIds.includes(stored)) return stored;
  return null;
}

export function AuthProvider({ children, source }: { children: React.ReactNode; source?: SignInSource }) {
  const amplify = useAmplify();
  const [user, setUser] = useState<SignedInUser | null>(null);
  const [isAuthenticated, setIsAuthenticated] = useState(false);
  const [loading, setLoading] = useState(true);
  const [availableClients, setAvailableClients] = useState<string[]>([]);
  const [selectedClient, setSelectedClient] = useState<string | null>(null);
  const fetchedOnce = useRef(false);
  const tokenGeneration = useRef(0);

  const refetch = useCallback(async () => {
    const from = source ?? signInSource();
    try {
      const session = await from.readSession();
      if (!session) throw new Error('nobody is signed in');
      const clients = Array.from(new Set(session.clientIds)).sort();
      if (clients.length === 1) storeSelectedClient(clients[0]);
      setUser(session.user);
      setIsAuthenticated(true);
      setAvailableClients(clients);
      setSelectedClient(initialClient(clients, getStoredClient()));
    } catch {
      setUser(null);
      setIsAuthenticated(false);
      setAvailableClients([]);
      setSelectedClient(null);
    }
    setLoading(false);
  }, [source]);

  useEffect(() => {
    if (fetchedOnce.current || !amplify.isConfigured || amplify.isLoading) return;
    fetchedOnce.current = true;
    void refetch();
  }, [amplify.isConfigured, amplify.isLoading, refetch]);

  // The telemetry sender follows the sign-in state; a token read that
  // finishes after a newer change is dropped.
  useEffect(() => {
    const generation = ++tokenGeneration.current;
    if (!isAuthenticated) {
      void setTelemetryToken(null, null);
      return;
    }
    const from = source ?? signInSource();
    from
      .getIdToken()
      .catch(() => null)
      .then((token) => {
        if (generation === tokenGeneration.current) void setTelemetryToken(token, selectedClient);
      });
  }, [isAuthenticated, selectedClient, source]);

  const selectClient = useCallback((id: string) => {
    storeSelectedClient(id);
    setSelectedClient(id);
  }, []);

  const value = useMemo<AuthState>(
    () => ({
      user,
      isAuthenticated,
      isLoading: amplify.isLoading || loading,
      availableClients,
      selectedClient,
      selectClient,
      clientSelectionRequired: isAuthenticated && availableClients.length > 1 && selectedClient === null,
      refetch,
    }),
    [user, isAuthenticated, amplify.isLoading, loading, availableClients, selectedClient, selectClient, refetch],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
