import { LoginPage } from '@/components/shell/screens';

export default function Page() {
  return <LoginPage />;
}
