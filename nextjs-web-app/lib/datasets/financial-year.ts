// The financial year by which datasets are filed: it starts on 1 April
// unless a setting says otherwise, and is read from local calendar days.

export interface FinancialYearSetting {
  startMonth: number; // 1-12
  startDay: number;
}

const DEFAULT_SETTING: FinancialYearSetting = { startMonth: 4, startDay: 1 };

export function financialYearOf(date: Date, setting: FinancialYearSetting = DEFAULT_SETTING): number {
  const y = date.getFullYear();
  const m = date.getMonth() + 1;
  const d = date.getDate();
  const beforeStart = m < setting.startMonth || (m === setting.startMonth && d < setting.startDay);
  return beforeStart ? y - 1 : y;
}

export function financialYearStart(year: number, setting: FinancialYearSetting = DEFAULT_SETTING): Date {
  return new Date(year, setting.startMonth - 1, setting.startDay);
}

// The calendar day before the next year's start, by calendar arithmetic so
// that a clock change in late March cannot move it.
export function financialYearEnd(year: number, setting: FinancialYearSetting = DEFAULT_SETTING): Date {
  return new Date(year + 1, setting.startMonth - 1, setting.startDay - 1);
}

export function financialYearLabel(year: number): string {
  return `FY ${year}-${String((year + 1) % 100).padStart(2, '0')}`;
}

export function availableFinancialYears(
  from?: number,
  to?: number,
  setting: FinancialYearSetting = DEFAULT_SETTING,
  today: Date = new Date(),
): number[] {
  const current = financialYearOf(today, setting);
  const first = from ?? current - 5;
  const last = to ?? current + 2;
  const years: number[] = [];
  for (let y = first; y <= last; y++) years.push(y);
  return years;
}

export function spansFinancialYears(a: Date, b: Date, setting: FinancialYearSetting = DEFAULT_SETTING): boolean {
  return financialYearOf(a, setting) !== financialYearOf(b, setting);
}
