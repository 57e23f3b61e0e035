// A plain modal: a title bar with a close button over the given content.
import React from 'react';

export function ModalDialog({
  title,
  closeLabel,
  closeTitle,
  onClose,
  children,
}: {
  title: string;
  closeLabel: string;
  closeTitle?: string;
  onClose: () => void;
  children: React.ReactNode;
}) {
  return (
    <div role="dialog" aria-modal="true" className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-4">
      <div className="max-h-[90vh] w-full max-w-3xl overflow-auto rounded-lg bg-white shadow-xl">
        <div className="flex items-center justify-between border-b border-gray-200 px-6 py-4">
          <h2 className="text-lg font-semibold text-gray-900">{title}</h2>
          <button type="button" aria-label={closeLabel} title={closeTitle} className="text-2xl leading-none text-gray-500 hover:text-gray-900" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="p-6">{children}</div>
      </div>
    </div>
  );
}
