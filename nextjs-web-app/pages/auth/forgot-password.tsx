import { ForgotPasswordPage } from '@/components/shell/screens';

export default function Page() {
  return <ForgotPasswordPage />;
}
