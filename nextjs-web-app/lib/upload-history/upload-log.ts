// The interface's own record of uploads, kept in local storage
// "uploadLogs" as {version 1, logs in the order added}: written when an
// upload completes and by the history tab's abort and delete, queried by
// the tab. Never sent anywhere. An absent or unreadable value reads as an
// empty store, and a failed write is logged and dropped. Runs on the
// page's single script thread.
import { logger } from '../logger';
import { BrowserStorage, BrowserStorageLike } from '../storage/browser-storage';

export const UPLOAD_LOGS_KEY = 'uploadLogs';

export type UploadStatus = 'pending' | 'uploading' | 'paused' | 'completed' | 'failed' | 'aborted' | 'expired';
export type PartStatus = 'pending' | 'completed' | 'failed' | 'permanently_failed';

export interface UploadPartRecord {
  part_number: number;
  size: number;
  status: PartStatus;
  retry_count: number;
  etag?: string;
}

export interface UploadLog {
  upload_id: string;
  log_id: string;
  filename: string;
  file_location: string;
  file_size: number;
  user_id: string;
  user_email?: string;
  client_id: string;
  dataset_name: string;
  bucket_name: string;
  object_key: string;
  part_size: number;
  total_parts: number;
  parts: UploadPartRecord[];
  status: UploadStatus;
  checksum_verified: boolean;
  file_checksum?: string;
  created_at: string;
  updated_at: string;
  completed_at?: string;
  completed_parts: number;
  failed_parts: number;
  last_error?: string;
}

export interface UploadLogStore {
  version: number;
  logs: UploadLog[];
}

export interface UploadLogQuery {
  status?: UploadStatus | UploadStatus[];
  client_id?: string;
  user_id?: string;
  filename_contains?: string;
  has_failed_parts?: boolean;
  date_from?: string | Date;
  date_to?: string | Date;
}

export interface UploadLogPage {
  total: number;
  logs: UploadLog[];
  has_more: boolean;
}

export interface ResumeInfo {
  upload_id: string;
  total_parts: number;
  completed_parts: number;
  failed_parts: number;
  missing_parts: number[];
  parts_with_errors: UploadPartRecord[];
  can_resume: boolean;
  file_location: string;
}

export interface UploadLogOptions {
  storage?: BrowserStorageLike;
  now?: () => Date;
}

const empty = (): UploadLogStore => ({ version: 1, logs: [] });

export function readUploadLogStore(storage: BrowserStorageLike = BrowserStorage): UploadLogStore {
  const text = storage.getItem(UPLOAD_LOGS_KEY);
  if (text === null) return empty();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    logger.warn('Failed to parse upload logs, reinitializing');
    return empty();
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return empty();
  const store = value as Partial<UploadLogStore>;
  return {
    version: typeof store.version === 'number' ? store.version : 1,
    logs: Array.isArray(store.logs) ? store.logs : [],
  };
}

function writeStore(store: UploadLogStore, storage: BrowserStorageLike): void {
  try {
    storage.setItem(UPLOAD_LOGS_KEY, JSON.stringify(store));
  } catch (e) {
    logger.error('Failed to save upload logs:', e);
  }
}

// 8-4-4-4-12 hexadecimal digits in the version-4 form; not for secrets.
export function newLogId(random: () => number = Math.random): string {
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = Math.floor(random() * 16);
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

export interface NewUploadLog {
  uploadId: string;
  filename: string;
  fileSize: number;
  userId: string;
  clientId: string;
  bucketName: string;
  objectKey: string;
  partSize: number;
  totalParts: number;
  fileLocation?: string;
  userEmail?: string;
  datasetName: string;
}

// A new record, one pending part per part; not stored yet.
export function createUploadLog(input: NewUploadLog, now: Date = new Date()): UploadLog {
  const at = now.toISOString();
  const log: UploadLog = {
    upload_id: input.uploadId,
    log_id: newLogId(),
    filename: input.filename,
    file_location: input.fileLocation ?? '',
    file_size: input.fileSize,
    user_id: input.userId,
    client_id: input.clientId,
    dataset_name: input.datasetName,
    bucket_name: input.bucketName,
    object_key: input.objectKey,
    part_size: input.partSize,
    total_parts: input.totalParts,
    parts: Array.from({ length: input.totalParts }, (_, i) => ({
      part_number: i + 1,
      size: input.partSize,
      status: 'pending' as const,
      retry_count: 0,
    })),
    status: 'pending',
    checksum_verified: false,
    created_at: at,
    updated_at: at,
    completed_parts: 0,
    failed_parts: 0,
  };
  if (input.userEmail !== undefined) log.user_email = input.userEmail;
  return log;
}

export function addUploadLog(log: UploadLog, options: UploadLogOptions = {}): void {
  const storage = options.storage ?? BrowserStorage;
  const store = readUploadLogStore(storage);
  store.logs.push(log);
  writeStore(store, storage);
  logger.info(`Logged upload start: ${log.upload_id}`);
}

export function markUploadAborted(uploadId: string, error?: string, options: UploadLogOptions = {}): void {
  const storage = options.storage ?? BrowserStorage;
  const store = readUploadLogStore(storage);
  const log = store.logs.find((l) => l.upload_id === uploadId);
  if (!log) {
    logger.info(`Upload log not found: ${uploadId}`);
    return;
  }
  log.status = 'aborted';
  log.completed_at = (options.now ?? (() => new Date()))().toISOString();
  if (error !== undefined) log.last_error = error;
  writeStore(store, storage);
}

export function getUploadLog(uploadId: string, storage: BrowserStorageLike = BrowserStorage): UploadLog | undefined {
  return readUploadLogStore(storage).logs.find((l) => l.upload_id === uploadId);
}

export function deleteUploadLog(uploadId: string, options: UploadLogOptions = {}): void {
  const storage = options.storage ?? BrowserStorage;
  const store = readUploadLogStore(storage);
  store.logs = store.logs.filter((l) => l.upload_id !== uploadId);
  writeStore(store, storage);
  logger.info(`Deleted upload log: ${uploadId}`);
}

const timeOf = (v: string | Date | undefined) => (v === undefined ? NaN : new Date(v).getTime());

export function queryUploadLogs(
  filter: UploadLogQuery = {},
  limit = 50,
  offset = 0,
  sortField: 'created_at' | 'updated_at' = 'created_at',
  order: 'asc' | 'desc' = 'desc',
  storage: BrowserStorageLike = BrowserStorage,
): UploadLogPage {
  let logs = readUploadLogStore(storage).logs;
  if (filter.status !== undefined) {
    const wanted = Array.isArray(filter.status) ? filter.status : [filter.status];
    logs = logs.filter((l) => wanted.includes(l.status));
  }
  if (filter.client_id !== undefined) logs = logs.filter((l) => l.client_id === filter.client_id);
  if (filter.user_id !== undefined) logs = logs.filter((l) => l.user_id === filter.user_id);
  if (filter.filename_contains) {
    const part = filter.filename_contains.toLowerCase();
    logs = logs.filter((l) => String(l.filename ?? '').toLowerCase().includes(part));
  }
  if (filter.has_failed_parts !== undefined) logs = logs.filter((l) => l.failed_parts > 0 === filter.has_failed_parts);
  if (filter.date_from !== undefined) {
    const from = timeOf(filter.date_from);
    logs = logs.filter((l) => timeOf(l.created_at) >= from);
  }
  if (filter.date_to !== undefined) {
    const to = timeOf(filter.date_to);
    logs = logs.filter((l) => timeOf(l.created_at) <= to);
  }
  const sign = order === 'asc' ? 1 : -1;
  const sorted = [...logs].sort((a, b) => sign * (timeOf(a[sortField]) - timeOf(b[sortField])));
  return {
    total: sorted.length,
    logs: sorted.slice(offset, offset + limit),
    has_more: offset + limit < sorted.length,
  };
}

const RESUMABLE: UploadStatus[] = ['pending', 'uploading', 'paused', 'failed'];

// `serviceParts`: the parts the storage service already holds, when known;
// they override the record's own part states.
export function getResumeInfo(
  uploadId: string,
  serviceParts?: Array<{ part_number: number }>,
  storage: BrowserStorageLike = BrowserStorage,
): ResumeInfo | undefined {
  const log = getUploadLog(uploadId, storage);
  if (!log) return undefined;
  const parts = log.parts ?? [];
  const completed = new Set(
    serviceParts ? serviceParts.map((p) => p.part_number) : parts.filter((p) => p.status === 'completed').map((p) => p.part_number),
  );
  const missing: number[] = [];
  for (let n = 1; n <= log.total_parts; n++) if (!completed.has(n)) missing.push(n);
  const withErrors = parts.filter((p) => p.status === 'failed' || p.status === 'permanently_failed');
  const permanent = parts.filter((p) => p.status === 'permanently_failed').length;
  return {
    upload_id: log.upload_id,
    total_parts: log.total_parts,
    completed_parts: completed.size,
    failed_parts: withErrors.length,
    missing_parts: missing,
    parts_with_errors: withErrors,
    can_resume: RESUMABLE.includes(log.status) && permanent < log.total_parts,
    file_location: log.file_location,
  };
}

// Byte sizes of the history tab: up to two decimals, trailing zeros dropped.
export function formatHistoryBytes(bytes: number): string {
  if (!bytes || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  const k = Math.min(units.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  return `${parseFloat((bytes / 1024 ** k).toFixed(2))} ${units[k]}`;
}
