import { EnvTestPage } from '@/components/shell/screens';

export default function Page() {
  return <EnvTestPage />;
}
