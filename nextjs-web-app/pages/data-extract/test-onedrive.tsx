import { TestOneDrivePage } from '@/components/shell/screens';

export default function Page() {
  return <TestOneDrivePage />;
}
