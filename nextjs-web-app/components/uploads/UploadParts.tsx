// Pieces both upload views show: the progress view, the list of pending
// uploads from earlier sessions and the client-group choice.
import React from 'react';
import { Button } from '@/components/ui/button';
import { clampPercent } from '@/components/notices/ProgressBar';
import { ArchiveUpload } from '@/lib/uploads/useArchiveUpload';
import { PendingUpload, fileNameOf, formatBytes, formatEta, isDirectKind } from '@/lib/uploads/pending-uploads';

// The security policy blocks style attributes: widths come from fixed classes.
const WIDTHS = [
  'w-0', 'w-[5%]', 'w-[10%]', 'w-[15%]', 'w-[20%]', 'w-[25%]', 'w-[30%]', 'w-[35%]', 'w-[40%]', 'w-[45%]', 'w-[50%]',
  'w-[55%]', 'w-[60%]', 'w-[65%]', 'w-[70%]', 'w-[75%]', 'w-[80%]', 'w-[85%]', 'w-[90%]', 'w-[95%]', 'w-full',
];

export function UploadBar({ percent, paused }: { percent: unknown; paused: boolean }) {
  const value = clampPercent(percent);
  return (
    <div className="mt-2 h-2 w-full rounded bg-gray-200" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={value}>
      <div className={`h-2 rounded ${paused ? 'bg-yellow-500' : 'bg-blue-600'} ${WIDTHS[Math.round(value / 5)]}`} />
    </div>
  );
}

export function percentOf(p: { percentage?: unknown }): number {
  return typeof p.percentage === 'number' && Number.isFinite(p.percentage) ? p.percentage : 0;
}

export function UploadControls({ upload }: { upload: ArchiveUpload }) {
  const paused = upload.status === 'paused';
  return (
    <div className="mt-3 flex gap-2">
      {paused ? (
        <Button size="sm" onClick={() => void upload.resumeUpload()}>
          Resume
        </Button>
      ) : (
        <Button size="sm" variant="outline" onClick={() => void upload.pauseUpload()}>
          Pause
        </Button>
      )}
      <Button size="sm" variant="destructive" onClick={() => void upload.abortUpload()}>
        Cancel
      </Button>
    </div>
  );
}

export function UploadProgressView({ upload }: { upload: ArchiveUpload }) {
  const p = upload.progress!;
  const paused = upload.status === 'paused';
  const percent = percentOf(p);
  return (
    <div className="rounded-md border border-gray-200 p-4">
      <div className="flex justify-between text-sm font-medium">
        <span>{paused ? 'Upload Paused' : 'Uploading...'}</span>
        <span>{`${percent.toFixed(1)}%`}</span>
      </div>
      <UploadBar percent={percent} paused={paused} />
      <div className="mt-2 flex justify-between text-xs text-gray-600">
        <span>{`${formatBytes(p.uploaded_bytes)} / ${formatBytes(p.total_bytes)}`}</span>
        <span>{`Part ${p.current_part} of ${p.total_parts}`}</span>
      </div>
      {!paused ? (
        <div className="mt-1 flex justify-between text-xs text-gray-600">
          <span>{`Speed: ${formatBytes(p.speed_bytes_per_sec)}/s`}</span>
          <span>{`ETA: ${formatEta(p.eta_seconds)}`}</span>
        </div>
      ) : null}
      <UploadControls upload={upload} />
    </div>
  );
}

export function PendingUploadList({ upload }: { upload: ArchiveUpload }) {
  return (
    <div className="mb-4">
      <p className="mb-2 text-sm font-medium">Pending uploads from previous sessions:</p>
      <ul className="space-y-2">
        {upload.pendingUploads.map((p) => (
          <li key={p.upload_id} className="flex items-center justify-between rounded-md border border-gray-200 p-2 text-sm">
            <div>{pendingSummary(p)}</div>
            <div className="flex gap-2">
              <Button size="sm" onClick={() => void upload.resumePendingUpload(p)}>
                Resume
              </Button>
              <Button size="sm" variant="outline" onClick={() => upload.clearPendingUpload(p.upload_id)}>
                Discard
              </Button>
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}

function doneBytes(p: PendingUpload): number {
  return isDirectKind(p) ? (p.completed_parts ?? []).reduce((n, c) => n + (c.size || 0), 0) : 0;
}

function pendingSummary(p: PendingUpload) {
  if (isDirectKind(p)) {
    const done = (p.completed_parts ?? []).length;
    return (
      <>
        <div className="font-medium">{p.dataset_name}</div>
        <div className="text-xs text-gray-600">
          {`${done}/${p.total_parts} parts completed (${formatBytes(doneBytes(p))} / ${formatBytes(p.total_bytes)})`}
        </div>
      </>
    );
  }
  const name = fileNameOf(String(p.archive_path ?? '')) || String(p.object_key ?? '') || 'unknown';
  return (
    <>
      <div className="font-medium">{name}</div>
      <div className="text-xs text-gray-600">{`${p.total_parts} parts • ${formatBytes(p.total_bytes)}`}</div>
    </>
  );
}

export function PendingUploadCard({ entry, upload, busy }: { entry: PendingUpload; upload: ArchiveUpload; busy: boolean }) {
  const file = fileNameOf(String(entry.archive_path ?? ''));
  return (
    <li className="flex items-center justify-between rounded-md border border-gray-200 p-3 text-sm">
      {isDirectKind(entry) ? (
        <div>
          <div className="font-medium">{entry.dataset_name}</div>
          <div className="text-xs text-gray-600">
            {`${(entry.completed_parts ?? []).length} / ${entry.total_parts} parts uploaded (${formatBytes(doneBytes(entry))} / ${formatBytes(entry.total_bytes)})`}
          </div>
          <div className="text-xs text-gray-500">{`Started: ${new Date(entry.created_at).toLocaleString()}`}</div>
          <div className="text-xs text-gray-500">{`File: ${file}`}</div>
        </div>
      ) : (
        <div>
          <div className="font-medium">{file || 'Unknown'}</div>
          <div className="text-xs text-gray-600">{`${entry.total_parts} parts • ${formatBytes(entry.total_bytes)}`}</div>
          <div className="text-xs text-gray-500">Backend API upload</div>
          <div className="text-xs text-gray-500">{`File: ${file}`}</div>
        </div>
      )}
      <div className="flex gap-2">
        <Button size="sm" disabled={busy} onClick={() => void upload.resumePendingUpload(entry)}>
          Resume
        </Button>
        <Button size="sm" variant="outline" disabled={busy} onClick={() => upload.clearPendingUpload(entry.upload_id)}>
          Discard
        </Button>
      </div>
    </li>
  );
}

export function ClientChoice({ upload }: { upload: ArchiveUpload }) {
  return (
    <div className="rounded-md border border-blue-200 bg-blue-50 p-4">
      <h3 className="font-semibold">Select Client</h3>
      <p className="mb-3 text-sm text-gray-700">
        You have access to multiple clients. Please select which client you are uploading data for.
      </p>
      <div className="flex flex-wrap gap-2">
        {upload.availableClients.map((g) => (
          <Button key={g} variant="outline" onClick={() => void upload.selectClient(g)}>
            {g}
          </Button>
        ))}
      </div>
    </div>
  );
}
