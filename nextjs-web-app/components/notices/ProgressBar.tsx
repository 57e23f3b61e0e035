// A progress bar clamped to 0 to 100 %. The security policy blocks style
// attributes, so the width is one of a fixed set of classes, in 5 % steps.
import React from 'react';

const WIDTHS = [
  'w-0', 'w-[5%]', 'w-[10%]', 'w-[15%]', 'w-[20%]', 'w-[25%]', 'w-[30%]', 'w-[35%]', 'w-[40%]', 'w-[45%]', 'w-[50%]',
  'w-[55%]', 'w-[60%]', 'w-[65%]', 'w-[70%]', 'w-[75%]', 'w-[80%]', 'w-[85%]', 'w-[90%]', 'w-[95%]', 'w-full',
];

export function clampPercent(p: unknown): number {
  const v = typeof p === 'number' && Number.isFinite(p) ? p : 0;
  return Math.min(100, Math.max(0, v));
}

export function ProgressBar({ percent }: { percent: unknown }) {
  const value = clampPercent(percent);
  return (
    <div className="mt-2 h-2 w-full rounded bg-gray-200" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}>
      <div className={`h-2 rounded bg-blue-600 ${WIDTHS[Math.round(value / 5)]}`} />
    </div>
  );
}

// "{percentage, one decimal}%"; a missing or non-finite value reads 0.0.
export function percentText(p: unknown): string {
  const v = typeof p === 'number' && Number.isFinite(p) ? p : 0;
  return `${v.toFixed(1)}%`;
}
