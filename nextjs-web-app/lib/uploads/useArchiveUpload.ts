// The upload hook: one UploadEngine per view, its state as React state, and
// "upload-progress" followed from the first render (no delay, unlike the
// other screens, so no event of a starting upload is missed).
import { useEffect, useMemo, useState } from 'react';
import { fetchAuthSession } from 'aws-amplify/auth';
import { getSessionCredentials } from '../auth/session';
import { signInSource } from '../auth/sign-in-source';
import { FALLBACK_UPLOAD_ENDPOINT } from '../deployment';
import { DesktopBridge, isDesktopHost } from '../desktop-bridge';
import { logger } from '../logger';
import { loadRuntimeConfig } from '../runtime-config';
import { shellInterface } from '../shell-globals';
import { PendingUpload } from './pending-uploads';
import { UploadDeps, UploadEngine, UploadProgress, UploadResult, UploadState } from './upload-engine';

async function accessToken(): Promise<string | null> {
  try {
    return (await fetchAuthSession()).tokens?.accessToken?.toString() ?? null;
  } catch (e) {
    logger.error('Failed to get access token:', e);
    return null;
  }
}

export function defaultUploadDeps(): UploadDeps {
  return {
    uploadViaBackendApi: (a, t, p, c, d) => DesktopBridge.uploadViaBackendApi(a, t, p, c, d) as Promise<UploadResult>,
    resumeBackendApiUpload: (s, t) => DesktopBridge.resumeBackendApiUpload(s, t) as Promise<UploadResult>,
    pauseS3Upload: (id) => DesktopBridge.pauseS3Upload(id),
    resumeS3Upload: (s, c) =>
      DesktopBridge.resumeS3Upload(s, c as unknown as Record<string, unknown>) as Promise<UploadResult>,
    abortS3Upload: (id, b, k, c) => DesktopBridge.abortS3Upload(id, b, k, c as unknown as Record<string, unknown>),
    getIdToken: () => signInSource().getIdToken(),
    getAccessToken: accessToken,
    getCredentials: getSessionCredentials,
    uploadEndpoint: async () => (await loadRuntimeConfig())?.api?.uploadEndpoint,
    defaultEndpoint: FALLBACK_UPLOAD_ENDPOINT,
  };
}

export interface ArchiveUpload extends UploadState {
  startUpload(archivePath: string, datasetName: string): Promise<void>;
  selectClient(group: string): Promise<void>;
  pauseUpload(): Promise<void>;
  resumeUpload(): Promise<void>;
  resumePendingUpload(entry: PendingUpload): Promise<void>;
  abortUpload(): Promise<void>;
  clearPendingUpload(uploadId: string): void;
}

export function useArchiveUpload(deps?: UploadDeps): ArchiveUpload {
  const engine = useMemo(() => new UploadEngine(deps ?? defaultUploadDeps()), []); // eslint-disable-line react-hooks/exhaustive-deps
  const [state, setState] = useState<UploadState>(engine.current);

  useEffect(() => engine.subscribe(setState), [engine]);

  useEffect(() => {
    if (!isDesktopHost()) return;
    let stop: (() => void) | null = null;
    let gone = false;
    (async () => {
      try {
        const shell = shellInterface();
        if (!shell) throw new Error('the shell interface is missing');
        const unlisten = await shell.listen<UploadProgress>('upload-progress', (e) => engine.onProgress(e.payload));
        if (gone) unlisten();
        else stop = unlisten;
      } catch (e) {
        logger.warn('Failed to listen to upload-progress events:', e);
      }
    })();
    return () => {
      gone = true;
      stop?.();
    };
  }, [engine]);

  return useMemo(
    () => ({
      ...state,
      startUpload: (p: string, d: string) => engine.startUpload(p, d),
      selectClient: (g: string) => engine.selectClient(g),
      pauseUpload: () => engine.pauseUpload(),
      resumeUpload: () => engine.resumeUpload(),
      resumePendingUpload: (e: PendingUpload) => engine.resumePendingUpload(e),
      abortUpload: () => engine.abortUpload(),
      clearPendingUpload: (id: string) => engine.clearPendingUpload(id),
    }),
    [state, engine],
  );
}
