// The "Upload History" tab: the user's upload records filtered, sorted
// newest first and paged by ten, each row with its details and its
// resume, retry, abort and delete actions. Abort and delete change only
// the local records; resume and retry are the uploads screen's handlers.
import React, { useMemo, useState } from 'react';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/cn';
import {
  UploadLog,
  UploadStatus,
  deleteUploadLog,
  formatHistoryBytes,
  getResumeInfo,
  markUploadAborted,
  queryUploadLogs,
} from '@/lib/upload-history/upload-log';

const PAGE_SIZE = 10;
const STATUSES: UploadStatus[] = ['pending', 'uploading', 'paused', 'completed', 'failed', 'aborted', 'expired'];
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

const BADGE: Partial<Record<UploadStatus, string>> = {
  completed: 'bg-green-100 text-green-800',
  failed: 'bg-red-100 text-red-800',
  uploading: 'bg-blue-100 text-blue-800',
  paused: 'bg-yellow-100 text-yellow-800',
  expired: 'bg-orange-100 text-orange-800',
};

const localDateTime = (iso: string) =>
  new Date(iso).toLocaleString(undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

export interface UploadHistoryTableProps {
  userId?: string | null;
  onResume?: (log: UploadLog) => Promise<void> | void;
  onRetry?: (log: UploadLog) => Promise<void> | void;
}

const inputClass = 'rounded-md border border-gray-300 px-3 py-2 text-sm';
const labelClass = 'mb-1 block text-xs font-medium text-gray-700';

export function UploadHistoryTable({ userId, onResume, onRetry }: UploadHistoryTableProps) {
  const [filename, setFilename] = useState('');
  const [status, setStatus] = useState<UploadStatus | 'all'>('all');
  const [client, setClient] = useState('all');
  const [sortField, setSortField] = useState<'created_at' | 'updated_at'>('created_at');
  const [page, setPage] = useState(0);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [running, setRunning] = useState<{ id: string; kind: 'resume' | 'retry' } | null>(null);
  const [version, setVersion] = useState(0);
  const user = userId ? { user_id: userId } : {};

  // Re-read after every change the tab makes (`version`).
  const clients = useMemo(() => {
    const newest = queryUploadLogs(userId ? { user_id: userId } : {}, 1000, 0).logs;
    return Array.from(new Set(newest.map((l) => l.client_id))).sort();
  }, [userId, version]);

  const result = queryUploadLogs(
    {
      ...(status !== 'all' ? { status } : {}),
      ...(client !== 'all' ? { client_id: client } : {}),
      filename_contains: filename,
      ...user,
    },
    PAGE_SIZE,
    page * PAGE_SIZE,
    sortField,
    'desc',
  );
  const pages = Math.ceil(result.total / PAGE_SIZE);

  const changed = () => {
    setPage(0);
    setVersion((v) => v + 1);
  };

  const run = async (log: UploadLog, kind: 'resume' | 'retry') => {
    const handler = kind === 'resume' ? onResume : onRetry;
    if (!handler) return;
    setRunning({ id: log.upload_id, kind });
    try {
      await handler(log);
    } finally {
      setRunning(null);
      setVersion((v) => v + 1);
    }
  };

  const abort = (log: UploadLog) => {
    if (!window.confirm(`Are you sure you want to abort upload "${log.filename}"?`)) return;
    markUploadAborted(log.upload_id, 'User aborted');
    changed();
  };

  const remove = (log: UploadLog) => {
    if (!window.confirm(`Are you sure you want to delete the history for "${log.filename}"?`)) return;
    deleteUploadLog(log.upload_id);
    changed();
  };

  const toggle = (id: string) =>
    setOpen((o) => {
      const next = new Set(o);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <div className="space-y-4" data-version={version}>
      <div className="grid gap-3 md:grid-cols-4">
        <div>
          <label htmlFor="history-filename" className={labelClass}>
            Filename
          </label>
          <input
            id="history-filename"
            className={cn(inputClass, 'w-full')}
            placeholder="Search filename..."
            value={filename}
            onChange={(e) => {
              setFilename(e.target.value);
              setPage(0);
            }}
          />
        </div>
        <div>
          <label htmlFor="history-status" className={labelClass}>
            Status
          </label>
          <select
            id="history-status"
            className={cn(inputClass, 'w-full')}
            value={status}
            onChange={(e) => {
              setStatus(e.target.value as UploadStatus | 'all');
              setPage(0);
            }}
          >
            <option value="all">All</option>
            {STATUSES.map((s) => (
              <option key={s} value={s}>
                {capital(s)}
              </option>
            ))}
          </select>
        </div>
        <div>
          <label htmlFor="history-client" className={labelClass}>
            Client
          </label>
          <select
            id="history-client"
            className={cn(inputClass, 'w-full')}
            value={client}
            onChange={(e) => {
              setClient(e.target.value);
              setPage(0);
            }}
          >
            <option value="all">All</option>
            {clients.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </div>
        <div>
          <label htmlFor="history-sort" className={labelClass}>
            Sort By
          </label>
          <select
            id="history-sort"
            className={cn(inputClass, 'w-full')}
            value={sortField}
            onChange={(e) => setSortField(e.target.value as 'created_at' | 'updated_at')}
          >
            <option value="created_at">Created Date</option>
            <option value="updated_at">Updated Date</option>
          </select>
        </div>
      </div>

      {result.total === 0 ? (
        <p className="py-8 text-center text-gray-600">No uploads found</p>
      ) : (
        <>
          <p className="text-sm text-gray-600">
            Showing {result.logs.length} of {result.total} uploads
          </p>
          <table className="w-full text-left text-sm">
            <thead className="border-b border-gray-200 text-xs uppercase text-gray-500">
              <tr>
                <th className="py-2"></th>
                <th className="py-2">Filename</th>
                <th className="py-2">Size</th>
                <th className="py-2">Client</th>
                <th className="py-2">Created</th>
                <th className="py-2">Status</th>
                <th className="py-2">Progress</th>
                <th className="py-2">Actions</th>
              </tr>
            </thead>
            <tbody>
              {result.logs.map((log) => {
                const expanded = open.has(log.upload_id);
                const busy = running?.id === log.upload_id ? running.kind : null;
                const canResume = getResumeInfo(log.upload_id)?.can_resume ?? false;
                const canAbort = log.status === 'uploading' || log.status === 'paused' || log.status === 'pending';
                const percent = log.total_parts > 0 ? (log.completed_parts / log.total_parts) * 100 : 0;
                return (
                  <React.Fragment key={log.log_id ?? log.upload_id}>
                    <tr className="border-b border-gray-100" data-upload-row={log.upload_id}>
                      <td className="py-2">
                        <button type="button" className="w-6 text-gray-600" onClick={() => toggle(log.upload_id)}>
                          {expanded ? '−' : '+'}
                        </button>
                      </td>
                      <td className="py-2">
                        <div className="font-medium text-gray-900">{log.filename}</div>
                        <div className="text-xs text-gray-500">{String(log.upload_id).slice(0, 8)}</div>
                      </td>
                      <td className="py-2">{formatHistoryBytes(log.file_size)}</td>
                      <td className="py-2">{log.client_id}</td>
                      <td className="py-2">{localDateTime(log.created_at)}</td>
                      <td className="py-2">
                        <span className={cn('rounded-full px-2 py-0.5 text-xs font-medium', BADGE[log.status] ?? 'bg-gray-100 text-gray-800')}>
                          {capital(log.status)}
                        </span>
                      </td>
                      <td className="py-2">
                        <progress className="h-2 w-24" max={100} value={percent} />
                        <div className="text-xs text-gray-500">
                          {log.completed_parts}/{log.total_parts}
                        </div>
                      </td>
                      <td className="flex flex-wrap gap-1 py-2">
                        {canResume ? (
                          <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void run(log, 'resume')}>
                            {busy === 'resume' ? 'Resuming...' : busy === 'retry' ? 'Retrying...' : 'Resume'}
                          </Button>
                        ) : null}
                        {log.failed_parts > 0 ? (
                          <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void run(log, 'retry')}>
                            {busy === 'resume' ? 'Resuming...' : busy === 'retry' ? 'Retrying...' : 'Retry'}
                          </Button>
                        ) : null}
                        {canAbort ? (
                          <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => abort(log)}>
                            Abort
                          </Button>
                        ) : null}
                        <Button size="sm" variant="ghost" disabled={busy !== null} onClick={() => remove(log)}>
                          Delete
                        </Button>
                      </td>
                    </tr>
                    {expanded ? (
                      <tr className="border-b border-gray-100 bg-gray-50">
                        <td colSpan={8} className="p-4">
                          <dl className="grid gap-2 text-sm md:grid-cols-3">
                            <div>
                              <dt className="text-gray-500">Upload ID</dt>
                              <dd>{log.upload_id}</dd>
                            </div>
                            <div>
                              <dt className="text-gray-500">Parts</dt>
                              <dd>{log.total_parts} total</dd>
                            </div>
                            <div>
                              <dt className="text-gray-500">Completed Parts</dt>
                              <dd>{log.completed_parts} ✓</dd>
                            </div>
                            <div>
                              <dt className="text-gray-500">Failed Parts</dt>
                              <dd>{log.failed_parts} ✗</dd>
                            </div>
                            {log.checksum_verified ? (
                              <div>
                                <dt className="text-gray-500">Checksum</dt>
                                <dd>✓ {String(log.file_checksum ?? '').slice(0, 16)}</dd>
                              </div>
                            ) : null}
                            {log.completed_at ? (
                              <div>
                                <dt className="text-gray-500">Completed</dt>
                                <dd>{localDateTime(log.completed_at)}</dd>
                              </div>
                            ) : null}
                            {log.last_error ? (
                              <div>
                                <dt className="text-gray-500">Last Error</dt>
                                <dd className="text-red-700">{log.last_error}</dd>
                              </div>
                            ) : null}
                          </dl>
                          {log.parts && log.parts.length > 0 ? (
                            <div className="mt-4">
                              <p className="mb-2 font-medium text-gray-900">Parts Status</p>
                              <table className="w-full text-xs">
                                <thead className="text-gray-500">
                                  <tr>
                                    <th>Part #</th>
                                    <th>Size</th>
                                    <th>Status</th>
                                    <th>Retries</th>
                                    <th>ETag</th>
                                  </tr>
                                </thead>
                                <tbody>
                                  {log.parts.map((p) => (
                                    <tr key={p.part_number}>
                                      <td>{p.part_number}</td>
                                      <td>{formatHistoryBytes(p.size)}</td>
                                      <td>{p.status}</td>
                                      <td>{p.retry_count}</td>
                                      <td>{p.etag ? p.etag.slice(0, 16) : '—'}</td>
                                    </tr>
                                  ))}
                                </tbody>
                              </table>
                            </div>
                          ) : null}
                        </td>
                      </tr>
                    ) : null}
                  </React.Fragment>
                );
              })}
            </tbody>
          </table>
          {pages > 1 ? (
            <div className="flex items-center justify-between">
              <Button size="sm" variant="outline" disabled={page === 0} onClick={() => setPage(page - 1)}>
                Previous
              </Button>
              <span className="text-sm text-gray-600">
                Page {page + 1} of {pages}
              </span>
              <Button size="sm" variant="outline" disabled={page + 1 >= pages} onClick={() => setPage(page + 1)}>
                Next
              </Button>
            </div>
          ) : null}
        </>
      )}
    </div>
  );
}
