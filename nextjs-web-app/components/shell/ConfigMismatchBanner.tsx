// A bar at the top of the window when the application's configuration
// names another identity pool, app client or region than the embedded
// one; "Update Config" saves the embedded copy as the user's config.json.
import React, { useEffect, useState } from 'react';
import { Button } from '@/components/ui/button';
import { ConfigMismatch, detectConfigMismatch } from '@/lib/config-mismatch';
import { DesktopBridge } from '@/lib/desktop-bridge';
import { logger } from '@/lib/logger';
import { errorText } from '@/lib/text';

export function ConfigMismatchBanner() {
  const [mismatch, setMismatch] = useState<ConfigMismatch | null>(null);
  const [visible, setVisible] = useState(true);
  const [updating, setUpdating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    detectConfigMismatch()
      .then(setMismatch)
      .catch((e) => logger.error('Error checking config mismatch:', e));
  }, []);

  if (!mismatch?.hasMismatch || !visible) return null;

  const update = async () => {
    setUpdating(true);
    setError(null);
    try {
      await DesktopBridge.saveConfig(mismatch.httpConfig as Record<string, unknown>);
      logger.info('APPDATA config updated successfully');
      setVisible(false);
    } catch (e) {
      logger.error('Failed to update APPDATA config:', e);
      setError(errorText(e));
    }
    setUpdating(false);
  };

  return (
    <div role="alert" className="fixed inset-x-0 top-0 z-40 border-b border-amber-300 bg-amber-100 px-6 py-3 text-amber-900">
      <div className="flex flex-wrap items-center justify-between gap-4">
        <div>
          <h2 className="font-semibold">Config Mismatch Detected</h2>
          <p className="text-sm">
            Your application configuration differs from the installed version. Mismatched fields:{' '}
            <code className="rounded bg-amber-200 px-1">{mismatch.diffFields.join(', ')}</code>
          </p>
          {error ? <p className="mt-1 text-sm text-red-700">Error: {error}</p> : null}
        </div>
        <div className="flex gap-2">
          <Button size="sm" disabled={updating} onClick={update}>
            {updating ? 'Updating...' : 'Update Config'}
          </Button>
          <Button size="sm" variant="outline" disabled={updating} onClick={() => setVisible(false)}>
            Dismiss
          </Button>
        </div>
      </div>
    </div>
  );
}
