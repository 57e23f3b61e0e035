// @vitest-environment jsdom
// The column configuration block in a DOM: its reports, the protection
// tick boxes, the pattern picker's extraction editor and the data preview.
import React, { act } from 'react';
import { createRoot, Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { ColumnConfiguration } from '@/components/column-config/ColumnConfiguration';
import type { ExtractionResult } from '@/lib/column-config/column-config';
import type { ImportConfiguration } from '@/lib/datasets/types';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLDivElement;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container?.remove();
});

const source = { id: '', name: 'S', type: 'csv' as const, configuration: {}, isActive: true, createdAt: new Date(), updatedAt: new Date() };
const result = (columns: [string, string][], rows: Record<string, unknown>[], rowCount = rows.length): ExtractionResult => ({
  columns: columns.map(([name, type]) => ({ name, type, nullable: true, isPrimaryKey: false })),
  rowCount,
  previewData: rows,
  sourceInfo: source,
  extractedAt: new Date(),
});

function mount(props: { extraction: ExtractionResult | null; initial?: ImportConfiguration }) {
  const reports: ImportConfiguration[] = [];
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  const render = (extraction: ExtractionResult | null) =>
    act(() =>
      root!.render(
        <ColumnConfiguration extractionResult={extraction} initialConfiguration={props.initial} onConfigurationChange={(c) => reports.push(c)} />,
      ),
    );
  render(props.extraction);
  return { reports, render, last: () => reports[reports.length - 1] };
}

const el = <T extends Element>(selector: string) => {
  const found = container.querySelector<T>(selector);
  if (!found) throw new Error(`no ${selector}; page text: ${container.textContent}`);
  return found;
};
const click = (selector: string) => act(() => el<HTMLElement>(selector).click());
const choose = (selector: string, value: string) =>
  act(() => {
    const s = el<HTMLSelectElement>(selector);
    s.value = value;
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
const pressButton = (label: string) =>
  act(() => Array.from(container.querySelectorAll('button')).find((b) => b.textContent === label)!.click());

describe('column configuration block', () => {
  it('shows only the empty text with neither preview nor columns, and reports an empty list', () => {
    const { last } = mount({ extraction: null });
    expect(container.textContent).toBe('No data to preview. Please select a file and validate it first.');
    expect(last()).toEqual({ columns: [], totalColumns: 0, importedColumns: 0, pseudonymizedColumns: 0, anonymizedColumns: 0 });
  });

  it('builds the list from a preview and keeps rules when the next preview renames a column', () => {
    const { render, last } = mount({ extraction: result([['id', 'integer'], ['nhs', 'string']], [{ id: '1', nhs: '943' }]) });
    expect(last().columns.map((c) => c.name)).toEqual(['id', 'nhs']);
    click('input[aria-label="Pseudonymize nhs"]');
    expect(last().pseudonymizedColumns).toBe(1);
    expect(el('[data-testid="column-summary"]').textContent).toBe('2/2 columns selected • 1 pseudonymized');
    expect(el('[data-testid="column-validation"]').textContent).toBe(
      'Column "nhs": choose a pattern (it is required when pseudonymise/anonymise is on).',
    );
    render(result([['ref', 'integer'], ['nhs', 'string']], [{ ref: '1', nhs: '943' }]));
    expect(last().columns.map((c) => [c.name, c.shouldPseudonymize])).toEqual([['ref', false], ['nhs', true]]);
  });

  it('narrow-window cards edit the same rules as the table', () => {
    const { last } = mount({ extraction: result([['ref', 'string']], [{ ref: 'AB12' }]) });
    const card = el('[data-testid="column-cards"]');
    expect(card.textContent).toContain('Sample: AB12');
    const anonymise = Array.from(card.querySelectorAll('label')).find((l) => l.textContent === 'Anonymise')!.querySelector('input')!;
    act(() => anonymise.click());
    expect(last().anonymizedColumns).toBe(1);
    expect(el<HTMLInputElement>('input[aria-label="Anonymise ref"]').checked).toBe(true);
  });

  it('anonymising clears and disables Pseudonymize until it is unticked', () => {
    mount({ extraction: result([['nhs', 'string']], [{ nhs: 'x' }]) });
    click('input[aria-label="Pseudonymize nhs"]');
    click('input[aria-label="Anonymise nhs"]');
    const pseudo = el<HTMLInputElement>('input[aria-label="Pseudonymize nhs"]');
    expect([pseudo.checked, pseudo.disabled, pseudo.title]).toEqual([false, true, 'Uncheck Anonymise first to enable Pseudonymize']);
    click('input[aria-label="Anonymise nhs"]');
    expect(el<HTMLInputElement>('input[aria-label="Pseudonymize nhs"]').disabled).toBe(false);
  });

  it('previews an exact-text prefix removal and a range past the end', () => {
    const { last } = mount({ extraction: result([['nhs', 'string']], [{ nhs: ' nhs 123 ' }]) });
    click('input[aria-label="Pseudonymize nhs"]');
    choose('select[aria-label="Pattern of nhs"]', 'token');
    pressButton('▸ Advanced…');
    choose('select[aria-label="Extraction of nhs"]', 'strip');
    act(() => Array.from(container.querySelectorAll('label')).find((l) => l.textContent?.includes('exact text'))!.querySelector('input')!.click());
    expect(last().columns[0].anonOptions).toEqual({ extract: { mode: 'strip', side: 'prefix', patternType: 'literal', pattern: 'NHS' } });
    expect(el('[data-testid="extraction-preview"]').textContent).toBe('Preview:  nhs 123  → 123');
    choose('select[aria-label="Extraction of nhs"]', 'range');
    const start = el<HTMLInputElement>('input[aria-label="Characters to remove from nhs"]');
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(start, '20');
      start.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(last().columns[0].anonOptions?.extract).toEqual({ mode: 'range', start: 20 });
    expect(el('[data-testid="extraction-preview"]').textContent).toBe('Preview:  nhs 123  → (empty)');
  });

  it('marks a stored shape with a foreign letter as invalid', () => {
    const initial: ImportConfiguration = {
      columns: [{
        name: 'ref', originalType: 'string', targetType: 'string', shouldImport: true, shouldPseudonymize: true,
        shouldAnonymize: false, anonPattern: 'token',
        anonOptions: { extract: { mode: 'strip', side: 'prefix', patternType: 'mask', pattern: 'AZ' } },
      }],
      totalColumns: 1, importedColumns: 1, pseudonymizedColumns: 1, anonymizedColumns: 0,
    };
    mount({ extraction: null, initial });
    expect(el('[data-testid="column-validation"]').textContent).toBe(
      'Column "ref": the shape may only use A (letter), 0 (number) or X (any).',
    );
    pressButton('▸ Advanced…');
    expect(container.textContent).toContain('Shape: Letter · Any — invalid');
  });

  it('shows converted cells, the original beside them, masked pseudonymised cells and the footer', () => {
    mount({ extraction: result([['amount', 'integer'], ['flag', 'string'], ['nhs', 'string']], [{ amount: '£1,200', flag: 'Yes', nhs: '943' }], 5000) });
    choose('select[aria-label="Target type of flag"]', 'boolean');
    click('input[aria-label="Pseudonymize nhs"]');
    const preview = el('[data-testid="data-preview"]');
    expect(Array.from(preview.querySelectorAll('th')).map((th) => th.textContent)).toEqual([
      'amountinteger → integer', 'flagstring → boolean', 'nhsstring → string [P]',
    ]);
    expect(Array.from(preview.querySelectorAll('tbody td')).map((td) => td.textContent)).toEqual([
      '1200', 'trueOriginal: Yes', '***',
    ]);
    expect(container.textContent).toContain('Showing first 10 rows of 5000 total • [P] indicates pseudonymized columns');
  });
});
