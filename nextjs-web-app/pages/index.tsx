import { SpaRouter } from '@/components/shell/SpaRouter';

export default function Index() {
  return <SpaRouter />;
}
