// Paused or interrupted uploads as the application returned them, kept
// unchanged under "pendingS3Uploads" (oldest first, one per upload id),
// and the small text helpers the upload views share.
import { logger } from '../logger';
import { BrowserStorage, BrowserStorageLike } from '../storage/browser-storage';

export const PENDING_UPLOADS_KEY = 'pendingS3Uploads';

// Paused through the upload service.
export interface BackendUploadState {
  upload_id: string;
  bucket_name: string;
  object_key: string;
  api_url: string;
  archive_path: string;
  total_bytes: number;
  total_parts: number;
  client_id?: string;
  dataset_name?: string;
  [key: string]: unknown;
}

export interface CompletedPart {
  part_number: number;
  e_tag: string;
  size: number;
}

// Paused while talking to the storage service directly.
export interface S3UploadState {
  upload_id: string;
  bucket_name: string;
  s3_key: string;
  archive_path: string;
  part_size: number;
  total_bytes: number;
  completed_parts: CompletedPart[];
  total_parts: number;
  client_id: string;
  dataset_name: string;
  created_at: string;
  [key: string]: unknown;
}

export type PendingUpload = BackendUploadState | S3UploadState;

export function isDirectKind(p: PendingUpload): p is S3UploadState {
  return 's3_key' in p && p.s3_key !== undefined;
}

export function isBackendKind(p: PendingUpload): p is BackendUploadState {
  return 'api_url' in p && !isDirectKind(p);
}

function readRaw(storage: BrowserStorageLike): PendingUpload[] {
  const text = storage.getItem(PENDING_UPLOADS_KEY);
  if (text === null) return [];
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v) => v && typeof v === 'object' && !Array.isArray(v)) : [];
  } catch {
    return [];
  }
}

export function readPendingUploads(storage: BrowserStorageLike = BrowserStorage): PendingUpload[] {
  return readRaw(storage);
}

// Throws the storage error when the write fails.
export function writePendingUploads(list: PendingUpload[], storage: BrowserStorageLike = BrowserStorage): void {
  storage.setItem(PENDING_UPLOADS_KEY, JSON.stringify(list));
}

// The stored list without backend-kind entries that an older version saved
// without their client or dataset (they cannot be resumed); the cleaned list
// is written back when anything was dropped.
export function loadPendingUploads(storage: BrowserStorageLike = BrowserStorage): PendingUpload[] {
  const all = readRaw(storage);
  const kept = all.filter((p) => !isBackendKind(p) || (!!p.client_id && !!p.dataset_name));
  const dropped = all.length - kept.length;
  if (dropped > 0) {
    logger.info(`Removed ${dropped} old paused upload(s) that are no longer valid`);
    try {
      writePendingUploads(kept, storage);
    } catch (e) {
      logger.error('Failed to clean up paused uploads:', e);
    }
  }
  return kept;
}

// Replaces any entry with the same upload id and puts this one last.
export function withPending(list: PendingUpload[], entry: PendingUpload): PendingUpload[] {
  return [...list.filter((p) => p.upload_id !== entry.upload_id), entry];
}

export function withoutPending(list: PendingUpload[], uploadId: string): PendingUpload[] {
  return list.filter((p) => p.upload_id !== uploadId);
}

const UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatBytes(bytes: number): string {
  if (!bytes || bytes <= 0 || !Number.isFinite(bytes)) return '0 B';
  const k = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = bytes / Math.pow(1024, Math.max(k, 0));
  return `${parseFloat(value.toFixed(1))} ${UNITS[Math.max(k, 0)]}`;
}

export function formatEta(seconds: number): string {
  if (!(seconds > 0)) return '--';
  const s = Math.floor(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

// The last segment of a path with either separator.
export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

const ARCHIVE_STAMP = /_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}$/;

// "Sales_2024-04-01_10-30-00.tgz" -> "Sales".
export function datasetNameOfArchive(path: string): string {
  return fileNameOf(path).replace(/\.tgz$/, '').replace(ARCHIVE_STAMP, '');
}

// The token's payload, or null when it is not a three-part token.
export function tokenPayload(token: string): Record<string, unknown> | null {
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  const b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
  const padded = b64 + '='.repeat((4 - (b64.length % 4)) % 4);
  const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
  const value = JSON.parse(new TextDecoder().decode(bytes));
  return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
}

// Whole "{client}-users" group names (exact case) of a token; uploads send
// and record the group name itself.
export function clientGroupsOfToken(token: string): string[] {
  let payload: Record<string, unknown> | null;
  try {
    payload = tokenPayload(token);
  } catch {
    return [];
  }
  const groups = payload?.['cognito:groups'];
  if (!Array.isArray(groups)) return [];
  return groups.filter((g): g is string => typeof g === 'string' && g.endsWith('-users'));
}

const STORAGE_DOMAIN = 'amazonaws.com/';

// Bucket and key of an upload's location; bucket "unknown" when the
// location names neither.
export function bucketAndKeyOf(location: string, s3Key?: string): { bucket: string; key: string } {
  if (location.startsWith('s3://')) {
    const segments = location.split('/');
    return { bucket: segments[2] ?? '', key: segments.slice(3).join('/') };
  }
  const at = location.indexOf(STORAGE_DOMAIN);
  if (at >= 0) {
    const segments = location.slice(at + STORAGE_DOMAIN.length).split('/');
    return { bucket: segments[0], key: segments.slice(1).join('/') };
  }
  return { bucket: 'unknown', key: s3Key || 'unknown' };
}
