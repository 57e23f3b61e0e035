import { MfaChallengePage } from '@/components/shell/screens';

export default function Page() {
  return <MfaChallengePage />;
}
