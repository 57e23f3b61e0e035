import { CsvImportPage } from '@/components/shell/screens';

export default function Page() {
  return <CsvImportPage />;
}
