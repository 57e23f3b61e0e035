import { ConfirmResetPasswordPage } from '@/components/shell/screens';

export default function Page() {
  return <ConfirmResetPasswordPage />;
}
