// The provider tree every page runs in, outermost first: identity setup and
// telemetry, the sign-in state, the hash router, then the update prompt,
// the configuration-mismatch banner and the client gate around the page.
import React from 'react';
import { AuthProvider } from '@/components/auth/AuthProvider';
import { ClientGate } from '@/components/auth/ClientGate';
import { SpaRouterProvider } from '@/lib/router/SpaRouterProvider';
import { AmplifyProvider } from './AmplifyProvider';
import { ConfigMismatchBanner } from './ConfigMismatchBanner';
import { UpdatePrompt } from './UpdatePrompt';

export function AppFrame({ children }: { children: React.ReactNode }) {
  return (
    <AmplifyProvider>
      <AuthProvider>
        <SpaRouterProvider>
          <UpdatePrompt />
          <ConfigMismatchBanner />
          <ClientGate>{children}</ClientGate>
        </SpaRouterProvider>
      </AuthProvider>
    </AmplifyProvider>
  );
}
