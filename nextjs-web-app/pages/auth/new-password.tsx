import { NewPasswordPage } from '@/components/shell/screens';

export default function Page() {
  return <NewPasswordPage />;
}
