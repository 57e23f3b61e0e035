// The upload panel the export dialog shows after an export that produced an
// archive. Props:
//   archivePath  the archive to upload (the export run's archive path)
//   datasetName  the dataset's name, sent with the upload
//   bucketName   the configured bucket, for the dialog's information only
//   onUploadComplete(location)  told once per completed upload
//   onUploadError(error)        told once per failure
// The panel has its own upload hook; it shares only browser storage
// (pending uploads, history) with the Cloud Uploads screen.
import React, { useEffect, useRef } from 'react';
import { Button } from '@/components/ui/button';
import { Spinner } from '@/components/ui/spinner';
import { getUploadLog } from '@/lib/upload-history/upload-log';
import { formatBytes } from '@/lib/uploads/pending-uploads';
import { UploadDeps } from '@/lib/uploads/upload-engine';
import { useArchiveUpload } from '@/lib/uploads/useArchiveUpload';
import { ClientChoice, PendingUploadList, UploadProgressView } from './UploadParts';

export interface UploadPanelProps {
  archivePath: string;
  datasetName: string;
  bucketName?: string;
  onUploadComplete?: (location: string) => void;
  onUploadError?: (error: string) => void;
  // Replaces the application's commands and the sign-in reads (tests).
  deps?: UploadDeps;
}

export function UploadPanel({ archivePath, datasetName, onUploadComplete, onUploadError, deps }: UploadPanelProps) {
  const upload = useArchiveUpload(deps);
  const told = useRef<unknown>(null);

  useEffect(() => {
    if (upload.status === 'completed' && upload.result && told.current !== upload.result) {
      told.current = upload.result;
      onUploadComplete?.(upload.result.s3_uri ?? upload.result.location ?? '');
    }
    if (upload.status === 'failed' && upload.error && told.current !== upload.error) {
      told.current = upload.error;
      onUploadError?.(upload.error);
    }
  }, [upload.status, upload.result, upload.error, onUploadComplete, onUploadError]);

  const result = upload.result;
  const log = upload.status === 'completed' && result?.upload_id ? getUploadLog(result.upload_id) : undefined;

  return (
    <section className="rounded-lg border border-gray-200 bg-white p-4">
      <h3 className="mb-3 text-base font-semibold">Upload to Cloud Storage</h3>

      {upload.status === 'idle' && upload.pendingUploads.length > 0 ? <PendingUploadList upload={upload} /> : null}

      {upload.status === 'idle' ? (
        <div>
          <p className="mb-3 text-sm text-gray-600">Upload the archive to your organisation&apos;s cloud storage.</p>
          <Button onClick={() => void upload.startUpload(archivePath, datasetName)}>Upload Archive to S3</Button>
        </div>
      ) : null}

      {upload.status === 'selecting-client' ? <ClientChoice upload={upload} /> : null}

      {(upload.status === 'uploading' || upload.status === 'paused') && upload.progress ? (
        <UploadProgressView upload={upload} />
      ) : null}

      {upload.status === 'uploading' && !upload.progress ? (
        <div className="flex items-center gap-3 text-sm text-gray-600">
          <Spinner size="sm" />
          <span>Preparing upload...</span>
        </div>
      ) : null}

      {upload.status === 'completed' ? (
        <div className="rounded-md bg-green-50 p-3 text-sm text-green-800">
          <p className="font-medium">Upload completed successfully</p>
          {result ? (
            <>
              <p className="break-all">{`Location: ${result.s3_uri ?? result.location ?? ''}`}</p>
              <p>{`Total uploaded: ${formatBytes(result.total_bytes_uploaded ?? result.total_bytes ?? 0)}`}</p>
            </>
          ) : null}
          {log?.file_checksum ? (
            <p>{`${log.checksum_verified ? '✓' : '?'} Checksum: ${log.file_checksum.slice(0, 16)}...`}</p>
          ) : null}
        </div>
      ) : null}

      {upload.status === 'failed' ? (
        <div className="rounded-md bg-red-50 p-3 text-sm text-red-800">
          <p className="font-medium">Upload failed</p>
          {upload.error ? <p>{upload.error}</p> : null}
          <Button className="mt-2" size="sm" onClick={() => void upload.startUpload(archivePath, datasetName)}>
            Retry Upload
          </Button>
        </div>
      ) : null}
    </section>
  );
}
