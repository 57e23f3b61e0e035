// Asks once per page load whether a newer version exists and offers to
// install it; the application ends itself to run the installer.
import React, { useEffect, useState } from 'react';
import { Button } from '@/components/ui/button';
import { logger } from '@/lib/logger';
import { shellInterface } from '@/lib/shell-globals';
import { errorText } from '@/lib/text';

// The shell's own invoke: the update commands are not part of the command client.
function invokeShell(cmd: string): Promise<unknown> {
  const shell = shellInterface();
  if (!shell) return Promise.reject(new Error(`${cmd} is not available outside the desktop application`));
  return shell.invoke(cmd, {});
}

export function UpdatePrompt() {
  const [version, setVersion] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invokeShell('check_for_update')
      .then((result) => {
        if (typeof result === 'string' && result) setVersion(result);
      })
      .catch((e) => logger.debug('Update check failed:', e));
  }, []);

  if (!version) return null;

  const install = async () => {
    setInstalling(true);
    setError(null);
    try {
      await invokeShell('download_and_install_update');
    } catch (e) {
      console.error('Update installation failed:', e);
      setError(errorText(e));
    }
    setInstalling(false);
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div role="dialog" aria-modal="true" className="w-full max-w-md rounded-lg bg-white p-6 shadow-xl">
        <h2 className="mb-2 text-lg font-semibold text-gray-900">Update Available</h2>
        <p className="mb-4 text-sm text-gray-600">
          Version {version} is now available. The application will restart after installing the update.
        </p>
        {error ? <p className="mb-4 whitespace-pre-wrap text-sm text-red-700">Update failed: {error}</p> : null}
        <div className="flex justify-end gap-2">
          <Button variant="outline" disabled={installing} onClick={() => setVersion(null)}>
            Later
          </Button>
          <Button disabled={installing} onClick={install}>
            {installing ? 'Installing...' : 'Update Now'}
          </Button>
        </div>
      </div>
    </div>
  );
}
