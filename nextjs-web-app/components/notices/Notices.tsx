// One error notice (message and optional detail line) and one success
// notice, each dismissible; the screens keep at most one of the two.
import React from 'react';

export interface NoticeValue {
  message: string;
  details?: string;
}

export function Notices({
  error,
  success,
  onDismissError,
  onDismissSuccess,
}: {
  error: NoticeValue | null;
  success: string | null;
  onDismissError: () => void;
  onDismissSuccess: () => void;
}) {
  return (
    <>
      {error ? (
        <div role="alert" className="mb-4 flex items-start justify-between rounded-md border border-red-200 bg-red-50 p-4 text-red-800">
          <div>
            <p className="font-medium" data-notice="error">{error.message}</p>
            {error.details ? <p className="mt-1 text-sm" data-notice="error-details">{error.details}</p> : null}
          </div>
          <button type="button" aria-label="Dismiss error" className="ml-4 text-lg leading-none" onClick={onDismissError}>
            ×
          </button>
        </div>
      ) : null}
      {success ? (
        <div role="status" className="mb-4 flex items-start justify-between rounded-md border border-green-200 bg-green-50 p-4 text-green-800">
          <p className="font-medium" data-notice="success">{success}</p>
          <button type="button" aria-label="Dismiss success message" className="ml-4 text-lg leading-none" onClick={onDismissSuccess}>
            ×
          </button>
        </div>
      ) : null}
    </>
  );
}

// The notice pair as state: showing one clears the other.
export function useNotices() {
  const [error, setError] = React.useState<NoticeValue | null>(null);
  const [success, setSuccess] = React.useState<string | null>(null);
  return {
    error,
    success,
    showError: React.useCallback((n: NoticeValue) => {
      setSuccess(null);
      setError(n);
    }, []),
    showSuccess: React.useCallback((m: string) => {
      setError(null);
      setSuccess(m);
    }, []),
    clear: React.useCallback(() => {
      setError(null);
      setSuccess(null);
    }, []),
    dismissError: React.useCallback(() => setError(null), []),
    dismissSuccess: React.useCallback(() => setSuccess(null), []),
  };
}
