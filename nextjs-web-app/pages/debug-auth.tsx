import { DebugAuthPage } from '@/components/shell/screens';

export default function Page() {
  return <DebugAuthPage />;
}
