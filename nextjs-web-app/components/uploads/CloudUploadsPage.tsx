// The Cloud Uploads screen: uploads any archive the user picks, follows and
// controls the running upload, lists pending uploads to resume or discard,
// and shows the upload history of the signed-in user in its second tab.
import React, { useEffect, useState } from 'react';
import { withAuth } from '@/components/auth/withAuth';
import { Button } from '@/components/ui/button';
import { UploadHistoryTable } from '@/components/upload-history/UploadHistoryTable';
import { forceSignOut } from '@/lib/auth/force-sign-out';
import { signInSource } from '@/lib/auth/sign-in-source';
import { DesktopBridge } from '@/lib/desktop-bridge';
import { logger } from '@/lib/logger';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { UploadLog } from '@/lib/upload-history/upload-log';
import { datasetNameOfArchive, formatBytes, formatEta, tokenPayload } from '@/lib/uploads/pending-uploads';
import { UploadDeps } from '@/lib/uploads/upload-engine';
import { useArchiveUpload } from '@/lib/uploads/useArchiveUpload';
import { ClientChoice, PendingUploadCard, UploadBar, UploadControls, percentOf } from './UploadParts';

const card = 'mb-6 rounded-lg border border-gray-200 bg-white p-6';
const field = 'w-full rounded-md border border-gray-300 px-3 py-2 text-sm';
const label = 'mb-1 block text-sm font-medium text-gray-700';

export interface CloudUploadsProps {
  // Replaces the application's commands and the sign-in reads (tests).
  deps?: UploadDeps;
  pickFile?: () => Promise<string | null>;
}

async function userIdOfSession(): Promise<string | null> {
  try {
    const token = await signInSource().getIdToken();
    const sub = token ? tokenPayload(token)?.sub : undefined;
    return typeof sub === 'string' ? sub : null;
  } catch (e) {
    logger.warn('Could not read the user id for the upload history:', e);
    return null;
  }
}

function CloudUploads({ deps, pickFile }: CloudUploadsProps) {
  const { navigate } = useSpaRouter();
  const upload = useArchiveUpload(deps);
  const [tab, setTab] = useState<'current' | 'history'>('current');
  // undefined until read: the tab waits, so no other user's records flash up.
  const [userId, setUserId] = useState<string | null | undefined>(undefined);
  const [archivePath, setArchivePath] = useState('');
  const [datasetName, setDatasetName] = useState('');

  useEffect(() => {
    void userIdOfSession().then(setUserId);
  }, []);

  const signOut = async () => {
    await forceSignOut();
    navigate('/auth/login');
  };

  const browse = async () => {
    const path = await (pickFile ?? DesktopBridge.openFileDialog)();
    if (!path) return;
    setArchivePath(path);
    setDatasetName(datasetNameOfArchive(path));
  };

  // The history's resume and retry continue the stored pending upload.
  const resumeFromHistory = async (log: UploadLog) => {
    const entry = upload.pendingUploads.find((p) => p.upload_id === log.upload_id);
    if (!entry) {
      logger.error(`No pending upload found for ${log.upload_id}`);
      return;
    }
    await upload.resumePendingUpload(entry);
  };

  const active = upload.status === 'uploading' || upload.status === 'paused';
  const p = upload.progress;
  const nothing =
    !active &&
    upload.status !== 'completed' &&
    upload.status !== 'failed' &&
    upload.status !== 'selecting-client' &&
    upload.pendingUploads.length === 0 &&
    !archivePath;

  return (
    <div className="min-h-screen bg-gray-50">
      <header className="flex items-center justify-between border-b border-gray-200 bg-white px-6 py-4">
        <div className="flex items-center gap-3">
          <Button variant="ghost" size="icon" title="Back to home" aria-label="Back to home" onClick={() => navigate('/')}>
            ←
          </Button>
          <h1 className="text-xl font-semibold text-gray-900">Cloud Uploads</h1>
        </div>
        <Button variant="outline" onClick={signOut}>
          Sign Out
        </Button>
      </header>
      <main className="mx-auto max-w-5xl px-6 py-8">
        <div className="mb-6 flex gap-2 border-b border-gray-200" role="tablist">
          {(
            [
              ['current', 'Current Uploads'],
              ['history', 'Upload History'],
            ] as const
          ).map(([id, caption]) => (
            <button
              key={id}
              role="tab"
              aria-selected={tab === id}
              className={`px-4 py-2 text-sm font-medium ${tab === id ? 'border-b-2 border-blue-600 text-blue-700' : 'text-gray-600'}`}
              onClick={() => setTab(id)}
            >
              {caption}
            </button>
          ))}
        </div>

        {tab === 'history' ? (
          userId === undefined ? null : <UploadHistoryTable userId={userId} onResume={resumeFromHistory} onRetry={resumeFromHistory} />
        ) : (
          <div>
            {upload.status === 'selecting-client' && upload.availableClients.length > 0 ? (
              <div className="mb-6">
                <ClientChoice upload={upload} />
              </div>
            ) : null}

            {active && p ? (
              <section className={card}>
                <div className="flex justify-between text-sm font-medium">
                  <span>{upload.status === 'paused' ? 'Upload Paused' : 'Uploading...'}</span>
                  <span>{`${percentOf(p).toFixed(1)}%`}</span>
                </div>
                <p className="text-xs text-gray-600">{`Part ${p.current_part} / ${p.total_parts}`}</p>
                <UploadBar percent={percentOf(p)} paused={upload.status === 'paused'} />
                <div className="mt-2 flex justify-between text-xs text-gray-600">
                  <span>{`${formatBytes(p.uploaded_bytes)} / ${formatBytes(p.total_bytes)}`}</span>
                  {upload.status === 'uploading' ? (
                    <span>{`${formatBytes(p.speed_bytes_per_sec)}/s · ETA: ${formatEta(p.eta_seconds)}`}</span>
                  ) : null}
                </div>
                <UploadControls upload={upload} />
              </section>
            ) : null}

            {upload.status === 'uploading' && !p ? (
              <section className={card}>
                <p className="text-sm text-gray-600">Preparing upload...</p>
              </section>
            ) : null}

            {upload.status === 'completed' ? (
              <section className={`${card} border-green-200 bg-green-50 text-green-800`}>
                <p className="font-medium">Upload completed</p>
                {upload.result ? (
                  <>
                    <p className="break-all text-sm">{`Location: ${upload.result.s3_uri ?? upload.result.location ?? ''}`}</p>
                    <p className="text-sm">{`Size: ${formatBytes(upload.result.total_bytes_uploaded ?? upload.result.total_bytes ?? 0)}`}</p>
                  </>
                ) : null}
              </section>
            ) : null}

            {upload.status === 'failed' ? (
              <section className={`${card} border-red-200 bg-red-50 text-red-800`}>
                <p className="font-medium">Upload failed</p>
                {upload.error ? <p className="text-sm">{upload.error}</p> : null}
              </section>
            ) : null}

            {upload.pendingUploads.length > 0 ? (
              <section className={card}>
                <h2 className="text-lg font-semibold">Pending Uploads</h2>
                <p className="mb-3 text-sm text-gray-600">
                  These uploads were paused or interrupted. You can resume or discard them.
                </p>
                <ul className="space-y-2">
                  {upload.pendingUploads.map((entry) => (
                    <PendingUploadCard key={entry.upload_id} entry={entry} upload={upload} busy={active} />
                  ))}
                </ul>
              </section>
            ) : null}

            {!active ? (
              <section className={card}>
                <h2 className="text-lg font-semibold">Upload Archive</h2>
                <p className="mb-4 text-sm text-gray-600">Select a previously exported .tgz archive to upload to cloud storage.</p>
                <label className={label} htmlFor="upload-archive">Archive File</label>
                <div className="mb-4 flex gap-2">
                  <input id="upload-archive" className={field} readOnly value={archivePath} placeholder="No file selected" />
                  <Button variant="outline" onClick={browse}>
                    Browse...
                  </Button>
                </div>
                <label className={label} htmlFor="upload-dataset">Dataset Name</label>
                <input
                  id="upload-dataset"
                  className={`${field} mb-4`}
                  value={datasetName}
                  placeholder="Enter dataset name"
                  onChange={(e) => setDatasetName(e.target.value)}
                />
                <Button
                  disabled={!archivePath || !datasetName}
                  onClick={() => void upload.startUpload(archivePath, datasetName)}
                >
                  Upload to S3
                </Button>
              </section>
            ) : null}

            {nothing ? (
              <div className="text-center text-sm text-gray-500">
                <p className="font-medium">No uploads in progress</p>
                <p>Export a dataset and upload it from the export dialog, or pick an archive above to upload it here.</p>
              </div>
            ) : null}
          </div>
        )}
      </main>
    </div>
  );
}

export const CloudUploadsPage = withAuth(CloudUploads);
