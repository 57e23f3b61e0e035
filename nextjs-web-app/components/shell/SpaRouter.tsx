// The route switch of the single page: the current route picks the screen.
import React from 'react';
import { CenteredSpinner } from '@/components/ui/spinner';
import { ScreenKind, screenFor } from '@/lib/router/parse-route';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { HomeScreen } from './HomeScreen';
import * as S from './screens';

const SCREENS: Record<Exclude<ScreenKind, 'loading'>, React.ComponentType> = {
  home: HomeScreen,
  login: S.LoginPage,
  'mfa-challenge': S.MfaChallengePage,
  'forgot-password': S.ForgotPasswordPage,
  'confirm-reset-password': S.ConfirmResetPasswordPage,
  'new-password': S.NewPasswordPage,
  'debug-auth': S.DebugAuthPage,
  'env-test': S.EnvTestPage,
  'data-extract': S.DaveVozorarMain,
  decrypt: S.DecryptPage,
  connections: S.ConnectionsPage,
  uploads: S.UploadsPage,
  group: S.GroupDetailPage,
  datasource: S.DataSourceEditPage,
  dataset: S.DataSetEditPage,
};

export function SpaRouter() {
  const { isMounted, currentRoute } = useSpaRouter();
  const hash = typeof window === 'undefined' ? '' : window.location.hash;
  const kind = screenFor(isMounted, currentRoute, hash);
  if (kind === 'loading') return <CenteredSpinner text="Loading application..." />;
  const Screen = SCREENS[kind];
  return <Screen />;
}
