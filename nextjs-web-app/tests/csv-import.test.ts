// The CSV-import page's rules without React: number entries, the found
// files' list, delimiter choices as sent, and the import's checks and
// request.
import { describe, expect, it } from 'vitest';
import {
  CsvFileInfo,
  canImport,
  defaultConnection,
  defaultOptions,
  detectionNote,
  fileSummary,
  filesStartOpen,
  importProblem,
  importRequest,
  previewRowsEntry,
  shownDelimiter,
  typeCounts,
} from '@/lib/csv-import/csv-import';

function file(name: string, delimiter: string, confidence = 0.92): CsvFileInfo {
  return {
    file_name: `${name}.csv`, file_path: `/data/in/${name}.csv`, estimated_rows: 1234567,
    columns: [
      { name: 'id', type: 'integer', nullable: false },
      { name: 'when', type: 'date', nullable: true, format: '%d/%m/%Y' },
      { name: 'n', type: 'integer', nullable: true },
    ],
    table_name: name, detected_delimiter: delimiter, delimiter_confidence: confidence,
  };
}

const login = { ...defaultConnection(), database: 'staging', username: 'sa', password: 'pw' };

describe('the CSV-import page', () => {
  it.each([['', 100], ['0', 100], ['abc', 100], ['-5', 1], ['250', 250], ['99999', 10000]])(
    'reads the preview rows %j as %d', (text, rows) => expect(previewRowsEntry(text)).toBe(rows),
  );

  it('opens the list of found files for at most five', () => {
    expect([5, 6].map(filesStartOpen)).toEqual([true, false]);
  });

  it('names a detected tab "Tab" and shows the choice, else the detection, else a comma', () => {
    const tab = file('tabbed', '\t', 0.875);
    expect(detectionNote(tab)).toBe('(Detected: Tab, 88% confidence)');
    expect(shownDelimiter(tab, {})).toBe('\t');
    expect(shownDelimiter(tab, { [tab.file_path]: ';' })).toBe(';');
    expect(shownDelimiter(file('x', ''), {})).toBe(',');
    expect(detectionNote(file('x', ''))).toBeNull();
  });

  it('summarises a file and counts its column types', () => {
    const f = file('people', ',');
    expect(fileSummary(f)).toBe(`Rows: ${(1234567).toLocaleString()} | Columns: 3 | Table: people`);
    expect(typeCounts(f.columns)).toEqual([{ type: 'integer', count: 2 }, { type: 'date', count: 1 }]);
  });

  it('sends the chosen delimiter for that file only, and leaves an empty prefix out', () => {
    const files = [file('a', ','), file('b', '\t')];
    const request = importRequest('/data/in', login, defaultOptions(), files, { '/data/in/a.csv': ';' }, 100);
    expect(request.csv_files.map((f) => f.detected_delimiter)).toEqual([';', '\t']);
    expect(request.csv_files[1]).toBe(files[1]);
    expect(request).toMatchObject({
      folder_path: '/data/in', create_tables: true, overwrite_existing: true, auto_detect_delimiter: true, preview_rows: 100,
      database_config: { db_type: 'sqlserver', host: 'localhost', port: 1433, auth_method: 'sql', connection_method: 'tcp' },
    });
    expect(request).not.toHaveProperty('table_prefix');
    expect(request).not.toHaveProperty('delimiter');
    expect(importRequest('/d', login, { ...defaultOptions(), table_prefix: 'import_' }, files, {}, 5).table_prefix).toBe('import_');
  });

  it('checks the import in order, and lets a Windows login start without user name or password', () => {
    const files = [file('a', ',')];
    const windows = { ...defaultConnection(), database: 'staging', auth_method: 'windows' };
    const cases: [string, CsvFileInfo[], typeof login, string | null][] = [
      ['', files, login, 'Please select a folder first'],
      ['/d', [], login, 'No CSV files found. Please scan the folder first.'],
      ['/d', files, { ...login, database: '' }, 'Please provide database connection details'],
      ['/d', files, { ...login, password: '' }, 'Please provide database connection details'],
      ['/d', files, windows, null],
      ['/d', files, login, null],
    ];
    for (const [folder, list, conn, problem] of cases) {
      expect(importProblem(folder, list, conn)).toBe(problem);
      expect(canImport(folder, list, false, conn)).toBe(problem === null);
    }
    expect(canImport('/d', files, true, login)).toBe(false);
  });
});
