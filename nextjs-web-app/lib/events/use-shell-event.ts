// Follows one event of the application while the calling screen is shown:
// inside the desktop host it starts listening 100 ms after the screen
// appears and stops when it goes away. A failure to listen is only logged.
import { useEffect, useRef } from 'react';
import { isDesktopHost } from '@/lib/desktop-bridge';
import { logger } from '@/lib/logger';
import { shellInterface } from '@/lib/shell-globals';

export const LISTEN_DELAY_MS = 100;

export function useShellEvent<T>(event: string, onPayload: (payload: T) => void): void {
  const handler = useRef(onPayload);
  handler.current = onPayload;

  useEffect(() => {
    if (!isDesktopHost()) return;
    let stop: (() => void) | null = null;
    let gone = false;
    const timer = setTimeout(async () => {
      try {
        const shell = shellInterface();
        if (!shell) throw new Error('the shell interface is missing');
        const unlisten = await shell.listen<T>(event, (e) => handler.current(e.payload));
        if (gone) unlisten();
        else stop = unlisten;
      } catch (e) {
        logger.warn(`Failed to listen to ${event} events:`, e);
      }
    }, LISTEN_DELAY_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
      stop?.();
    };
  }, [event]);
}
