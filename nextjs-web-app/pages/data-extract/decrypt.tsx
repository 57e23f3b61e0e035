import { DecryptPage } from '@/components/shell/screens';

export default function Page() {
  return <DecryptPage />;
}
