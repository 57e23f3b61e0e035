// Reading a group member's physical columns from its file: CSV through
// preview_csv_data, Excel through preview_excel_data (50 preview rows each).
// Other source types have no column reader. readAllMemberColumns never
// throws: a member that cannot be read gets no columns and its error text.
import type { DataSource } from '@/lib/datasets/types';
import { DesktopBridge } from '@/lib/desktop-bridge';
import { logger } from '@/lib/logger';
import { errorText } from '@/lib/text';

export const MEMBER_PREVIEW_ROWS = 50;

export interface NamedColumn {
  name: string;
  type: string;
}

export interface MemberColumnsRead {
  sourceId: string;
  sourceName: string;
  columns: NamedColumn[];
  error?: string;
}

export interface PreviewCalls {
  previewCsvData: typeof DesktopBridge.previewCsvData;
  previewExcelData: typeof DesktopBridge.previewExcelData;
}

const numberOrUndefined = (v: unknown) => (typeof v === 'number' ? v : undefined);
const textOrUndefined = (v: unknown) => (typeof v === 'string' ? v : undefined);

export async function previewMemberWith(
  source: DataSource,
  calls: PreviewCalls,
  unsupported: (type: string) => string,
): Promise<Record<string, unknown>> {
  const c = source.configuration;
  const filePath = textOrUndefined(c.filePath);
  if (source.type !== 'csv' && source.type !== 'excel') throw new Error(unsupported(source.type));
  if (!filePath) throw new Error('No file path configured');
  const hasHeaders = typeof c.hasHeader === 'boolean' ? c.hasHeader : true;
  if (source.type === 'csv') {
    return calls.previewCsvData(filePath, {
      delimiter: textOrUndefined(c.delimiter),
      hasHeaders,
      previewRows: MEMBER_PREVIEW_ROWS,
      dateLocale: textOrUndefined(c.dateLocale),
    });
  }
  return calls.previewExcelData(filePath, {
    sheetName: textOrUndefined(c.sheetName),
    sheetIndex: numberOrUndefined(c.sheetIndex),
    hasHeaders,
    startRow: numberOrUndefined(c.startRow),
    endRow: numberOrUndefined(c.endRow),
    startColumn: textOrUndefined(c.startColumn),
    endColumn: textOrUndefined(c.endColumn),
    previewRows: MEMBER_PREVIEW_ROWS,
  });
}

export async function readMemberColumns(source: DataSource, calls: PreviewCalls = DesktopBridge): Promise<NamedColumn[]> {
  const preview = await previewMemberWith(
    source,
    calls,
    (type) => `Schema analysis is not yet supported for "${type}" sources`,
  );
  const columns = Array.isArray(preview.columns) ? (preview.columns as Array<Record<string, unknown>>) : [];
  return columns.map((col) => ({ name: String(col.name ?? ''), type: String(col.type ?? '') }));
}

export function readAllMemberColumns(sources: DataSource[], calls: PreviewCalls = DesktopBridge): Promise<MemberColumnsRead[]> {
  return Promise.all(
    sources.map(async (s) => {
      try {
        return { sourceId: s.id, sourceName: s.name, columns: await readMemberColumns(s, calls) };
      } catch (e) {
        logger.warn('Failed to read columns for source ' + s.name + ':', e);
        return { sourceId: s.id, sourceName: s.name, columns: [], error: errorText(e) };
      }
    }),
  );
}
