// The screens the route switch and the static pages show. Screens that are
// not in this build yet are stubs that say so.
import React from 'react';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { StubScreen } from './StubScreen';

function stub(title: string) {
  return function Stub() {
    const { navigate } = useSpaRouter();
    return <StubScreen title={title} onHome={() => navigate('/')} />;
  };
}

export { LoginPage } from '@/components/auth/LoginPage';
export { MfaChallengePage } from '@/components/auth/MfaChallengePage';
export { ForgotPasswordPage, ConfirmResetPasswordPage, NewPasswordPage } from '@/components/auth/PasswordResetPages';
export const DebugAuthPage = stub('Authentication debug');
export const EnvTestPage = stub('Configuration test');
export { DaveVozorarMain } from '@/components/datasets/DaveVozorarMain';
export { DecryptScreen as DecryptPage } from '@/components/decrypt/DecryptScreen';
export { SqlConnectionsScreen as ConnectionsPage } from '@/components/connections/SqlConnectionsScreen';
export { CloudUploadsPage as UploadsPage } from '@/components/uploads/CloudUploadsPage';
export { DataSetEditPage } from '@/components/datasets/DataSetEditPage';
export { DataSourceEditPage } from '@/components/source-editors/DataSourceEditPage';
export { GroupDetailPage } from '@/components/groups/GroupDetailPage';
export { CsvImportPage } from '@/components/csv-import/CsvImportPage';
export const TestOneDrivePage = stub('OneDrive file test');
