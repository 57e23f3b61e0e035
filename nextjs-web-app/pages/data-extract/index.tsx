import { DaveVozorarMain } from '@/components/shell/screens';

export default function Page() {
  return <DaveVozorarMain />;
}
