// The auth guard screens wrap themselves in: a spinner while the sign-in
// state loads, the screen when signed in (or when allowed signed out),
// otherwise nothing; it never navigates.
import React from 'react';
import { CenteredSpinner } from '@/components/ui/spinner';
import { useAuth } from './AuthProvider';

export interface WithAuthOptions {
  allowUnauthenticated?: boolean;
}

export function withAuth<P extends object>(
  Screen: React.ComponentType<P & { isAuthenticated: boolean }>,
  options: WithAuthOptions = {},
): React.ComponentType<P> {
  function Guarded(props: P) {
    const { isLoading, isAuthenticated } = useAuth();
    if (isLoading) return <CenteredSpinner />;
    if (!isAuthenticated && !options.allowUnauthenticated) return null;
    return <Screen {...props} isAuthenticated={isAuthenticated} />;
  }
  Guarded.displayName = `withAuth(${Screen.displayName ?? Screen.name ?? 'Screen'})`;
  return Guarded;
}
