import { DataSourceEditPage } from '@/components/shell/screens';

// Exported once under its bracketed path: the screen reads its ids from
// the hash route, never from this page's own path.
export default function Page() {
  return <DataSourceEditPage />;
}
