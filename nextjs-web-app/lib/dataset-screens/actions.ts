// Side effects of the dataset screens that are not store operations: the
// sign-out of the data-extract header and the guarded way into a dataset
// page (the web view has been seen to drop a hash change).
import { clearStoredClient } from '../auth/client-storage';
import { signInSource } from '../auth/sign-in-source';
import { logger } from '../logger';
import { setTelemetryToken } from '../telemetry';

// Out of the identity service (this window's session where the source
// tells it apart), the session's client forgotten, the telemetry token
// dropped, then the sign-in page. A failure is logged and the page stays.
export async function signOutFromDataExtract(navigate: (route: string) => void): Promise<void> {
  try {
    const source = signInSource();
    await (source.signOutHere ? source.signOutHere() : source.signOutEverywhere());
    clearStoredClient();
    await setTelemetryToken(null, null);
    navigate('/auth/login');
  } catch (e) {
    logger.error('Error signing out:', e);
  }
}

const DATASET_ROUTE = '/data-extract/dataset/';

const pageText = () => (typeof document === 'undefined' ? '' : document.body?.textContent ?? '');
const hashRoute = () => window.location.hash.replace(/^#/, '');

// Goes to a dataset's page and checks that it showed: the hash is set
// again when it did not take, and when the dataset page's text has still
// not appeared the hash is cleared and set anew, and at last the window
// reloads. The checks outlive the list page on purpose.
export function openDataSetPage(id: string, navigate: (route: string) => void): void {
  const route = `${DATASET_ROUTE}${id}`;
  try {
    navigate(route);
  } catch {
    window.location.hash = route;
    return;
  }
  setTimeout(() => {
    if (hashRoute() !== route) window.location.hash = route;
    setTimeout(() => {
      if (pageText().includes('DataSet') || !hashRoute().includes(DATASET_ROUTE)) return;
      window.location.hash = '';
      setTimeout(() => {
        window.location.hash = route;
        setTimeout(() => {
          if (!pageText().includes('DataSet')) window.location.reload();
        }, 1000);
      }, 100);
    }, 500);
  }, 100);
}
