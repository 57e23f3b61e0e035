// The state machine behind the upload hook: starts an archive upload
// through the upload service (choosing the client group when the token
// has several), follows "upload-progress", stores paused states as pending
// uploads, resumes either kind, cancels, and records a completed upload in
// the upload history. The part loop itself runs in the application; this
// side only calls its commands and keeps the view's state.
import type { CognitoCredentials } from '../auth/session';
import { logger } from '../logger';
import { BrowserStorage, BrowserStorageLike } from '../storage/browser-storage';
import { errorText } from '../text';
import { addUploadLog, createUploadLog } from '../upload-history/upload-log';
import {
  PendingUpload,
  bucketAndKeyOf,
  clientGroupsOfToken,
  fileNameOf,
  isBackendKind,
  isDirectKind,
  loadPendingUploads,
  tokenPayload,
  withPending,
  withoutPending,
  writePendingUploads,
} from './pending-uploads';

export type UploadHookStatus = 'idle' | 'uploading' | 'selecting-client' | 'paused' | 'completed' | 'failed';

export interface UploadProgress {
  upload_id: string;
  total_bytes: number;
  uploaded_bytes: number;
  current_part: number;
  total_parts: number;
  status: string;
  percentage: number;
  speed_bytes_per_sec: number;
  eta_seconds: number;
}

export interface UploadResult {
  success: boolean;
  upload_id?: string;
  location?: string;
  s3_uri?: string;
  s3_key?: string;
  total_bytes?: number;
  total_bytes_uploaded?: number;
  paused_state?: string | null;
  error?: string | null;
  [key: string]: unknown;
}

export interface UploadState {
  status: UploadHookStatus;
  progress: UploadProgress | null;
  result: UploadResult | null;
  error: string | null;
  availableClients: string[];
  selectedClient: string | null;
  pendingUploads: PendingUpload[];
}

export interface UploadDeps {
  uploadViaBackendApi(apiUrl: string, token: string, archivePath: string, clientId: string, datasetName: string): Promise<UploadResult>;
  resumeBackendApiUpload(stateJson: string, token: string): Promise<UploadResult>;
  pauseS3Upload(uploadId: string): Promise<unknown>;
  resumeS3Upload(stateJson: string, credentials: CognitoCredentials): Promise<UploadResult>;
  abortS3Upload(uploadId: string, bucket: string, key: string, credentials: CognitoCredentials): Promise<unknown>;
  getIdToken(): Promise<string | null>;
  getAccessToken(): Promise<string | null>;
  getCredentials(): Promise<CognitoCredentials | null>;
  // The runtime configuration's api.uploadEndpoint, when it has one.
  uploadEndpoint(): Promise<string | undefined>;
  defaultEndpoint: string;
  storage?: BrowserStorageLike;
}

export const PART_SIZE = 10_485_760;

interface UploadContext {
  clientId: string;
  userId: string;
  datasetName: string;
  filename: string;
}

export class UploadEngine {
  private state: UploadState;
  private listeners = new Set<(s: UploadState) => void>();
  private currentId: string | null = null;
  private request: { archivePath: string; datasetName: string } | null = null;
  private target = { bucket: '', key: '' };
  private context: UploadContext | null = null;
  // Command calls still running, and those the user cancelled: a cancelled
  // call's paused state or failure is dropped, and the events of a
  // cancelled upload no longer reach the view.
  private attempts = 0;
  private running = new Set<number>();
  private cancelledAttempts = new Set<number>();
  private cancelledIds = new Set<string>();
  private readonly storage: BrowserStorageLike;

  constructor(private readonly deps: UploadDeps) {
    this.storage = deps.storage ?? BrowserStorage;
    this.state = {
      status: 'idle',
      progress: null,
      result: null,
      error: null,
      availableClients: [],
      selectedClient: null,
      pendingUploads: loadPendingUploads(this.storage),
    };
  }

  get current(): UploadState {
    return this.state;
  }

  get currentUploadId(): string | null {
    return this.currentId;
  }

  subscribe(listener: (s: UploadState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<UploadState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l(this.state);
  }

  private fail(error: string) {
    this.set({ error, status: 'failed' });
  }

  onProgress(p: UploadProgress): void {
    if (this.cancelledIds.has(p.upload_id)) return;
    this.currentId = p.upload_id;
    const patch: Partial<UploadState> = { progress: p };
    if (p.status === 'completed' || p.status === 'paused' || p.status === 'failed') patch.status = p.status;
    this.set(patch);
  }

  private async token(): Promise<string | null> {
    return (await this.deps.getIdToken()) || (await this.deps.getAccessToken()) || null;
  }

  async startUpload(archivePath: string, datasetName: string): Promise<void> {
    this.set({ status: 'uploading', error: null, result: null, progress: null, availableClients: [], selectedClient: null });
    try {
      const token = await this.token();
      if (!token) return this.fail('Cannot upload: No authentication token available.');
      const groups = clientGroupsOfToken(token);
      if (groups.length === 0) return this.fail('User does not have any client groups. Contact administrator.');
      if (groups.length > 1) {
        this.request = { archivePath, datasetName };
        this.set({ availableClients: groups, status: 'selecting-client' });
        return;
      }
      await this.uploadWith(groups[0], token, archivePath, datasetName);
    } catch (e) {
      this.fail(errorText(e) || 'Upload failed');
    }
  }

  async selectClient(group: string): Promise<void> {
    try {
      const request = this.request;
      if (!request) return this.fail('Upload state lost. Please try again.');
      const token = await this.token();
      if (!token) return this.fail('Authentication token expired. Please try again.');
      this.request = null;
      await this.uploadWith(group, token, request.archivePath, request.datasetName);
    } catch (e) {
      this.fail(errorText(e) || 'Failed to select client');
    }
  }

  private async uploadWith(group: string, token: string, archivePath: string, datasetName: string) {
    this.set({ selectedClient: group, status: 'uploading' });
    const apiUrl = (await this.deps.uploadEndpoint()) || this.deps.defaultEndpoint;
    this.target = { bucket: '', key: '' };
    const filename = fileNameOf(archivePath) || 'upload';
    this.context = null;
    try {
      const payload = tokenPayload(token);
      if (payload) {
        const userId = String(payload.sub ?? payload['cognito:username'] ?? 'unknown');
        this.context = { clientId: group, userId, datasetName, filename };
      }
    } catch (e) {
      logger.warn('Could not read the user from the token; the upload will not be recorded:', e);
    }
    await this.run(() => this.deps.uploadViaBackendApi(apiUrl, token, archivePath, group, datasetName), 'Upload failed');
  }

  private async run(command: () => Promise<UploadResult>, fallback: string) {
    const attempt = ++this.attempts;
    this.running.add(attempt);
    try {
      const result = await command();
      this.running.delete(attempt);
      this.handleResult(result, this.cancelledAttempts.has(attempt));
    } catch (e) {
      this.running.delete(attempt);
      if (this.cancelledAttempts.has(attempt)) logger.info('A cancelled upload ended:', errorText(e));
      else this.fail(errorText(e) || fallback);
    }
  }

  private record(result: UploadResult, bytes: number, location: string) {
    const ctx = this.context;
    if (!ctx) return;
    try {
      const { bucket, key } = bucketAndKeyOf(location, result.s3_key);
      const totalParts = Math.ceil(bytes / PART_SIZE);
      const log = createUploadLog({
        uploadId: result.upload_id ?? '',
        filename: ctx.filename,
        fileSize: bytes,
        userId: ctx.userId,
        clientId: ctx.clientId,
        bucketName: bucket,
        objectKey: key,
        partSize: PART_SIZE,
        totalParts,
        fileLocation: '',
        datasetName: ctx.datasetName,
      });
      log.status = 'completed';
      log.completed_parts = log.total_parts;
      log.completed_at = new Date().toISOString();
      log.parts = log.parts.map((p) => ({ ...p, status: 'completed', etag: '' }));
      addUploadLog(log, { storage: this.storage });
    } catch (e) {
      logger.error('Failed to record the upload in the history:', e);
    }
  }

  private handleResult(result: UploadResult, cancelled = false) {
    if (cancelled && !(result && result.success)) {
      logger.info('Discarded the outcome of a cancelled upload');
      return;
    }
    if (result && result.success) {
      const bytes = result.total_bytes_uploaded ?? result.total_bytes ?? 0;
      const location = result.s3_uri ?? result.location ?? '';
      this.record(result, bytes, location);
      this.context = null;
      this.set({ result, status: 'completed' });
      if (result.upload_id) this.removePending(result.upload_id);
      return;
    }
    if (result && result.paused_state) {
      try {
        const entry = JSON.parse(result.paused_state) as PendingUpload;
        if (!entry || typeof entry !== 'object' || typeof entry.upload_id !== 'string') throw new Error('not an upload state');
        const list = withPending(this.state.pendingUploads, entry);
        writePendingUploads(list, this.storage);
        this.set({ pendingUploads: list, status: 'paused' });
      } catch (e) {
        logger.error('Failed to save pause state:', e);
        this.fail('Failed to save pause state');
      }
      return;
    }
    if (result && result.error) this.fail(result.error);
  }

  // A failed write ends the operation with the storage error.
  private removePending(uploadId: string): boolean {
    const list = withoutPending(this.state.pendingUploads, uploadId);
    try {
      writePendingUploads(list, this.storage);
    } catch (e) {
      this.fail(errorText(e));
      return false;
    }
    this.set({ pendingUploads: list });
    return true;
  }

  async pauseUpload(): Promise<void> {
    if (!this.currentId) return;
    try {
      await this.deps.pauseS3Upload(this.currentId);
    } catch (e) {
      logger.error('Failed to pause upload:', e);
    }
  }

  async resumePendingUpload(entry: PendingUpload): Promise<void> {
    this.set({ status: 'uploading', error: null, progress: null });
    try {
      this.cancelledIds.delete(entry.upload_id);
      if (isDirectKind(entry)) {
        const credentials = await this.deps.getCredentials();
        if (!credentials) return this.fail('Cannot resume: AWS credentials not available. Please log in again.');
        this.target = { bucket: entry.bucket_name, key: entry.s3_key };
        await this.run(() => this.deps.resumeS3Upload(JSON.stringify(entry), credentials), 'Resume failed');
      } else {
        const token = await this.token();
        if (!token) return this.fail('Cannot resume: Authentication token not available. Please log in again.');
        this.target = { bucket: '', key: '' };
        await this.run(() => this.deps.resumeBackendApiUpload(JSON.stringify(entry), token), 'Resume failed');
      }
    } catch (e) {
      this.fail(errorText(e) || 'Resume failed');
    }
  }

  async resumeUpload(): Promise<void> {
    const list = this.state.pendingUploads;
    if (list.length > 0) await this.resumePendingUpload(list[list.length - 1]);
  }

  async abortUpload(): Promise<void> {
    const id = this.currentId;
    if (!id) {
      this.set({ status: 'idle', progress: null });
      return;
    }
    const entry = this.state.pendingUploads.find((p) => p.upload_id === id);
    const bucket = entry && isDirectKind(entry) ? entry.bucket_name : this.target.bucket;
    const key = (entry && isDirectKind(entry) ? entry.s3_key : '') || this.target.key || this.state.progress?.upload_id || '';
    const stillRunning = this.running.size > 0;
    for (const a of this.running) this.cancelledAttempts.add(a);
    this.cancelledIds.add(id);
    if (stillRunning && !bucket) {
      // A running upload through the upload service has nothing to abort on
      // this side: it is paused, and its paused state is then dropped.
      try {
        await this.deps.pauseS3Upload(id);
      } catch (e) {
        logger.error('Failed to stop the cancelled upload:', e);
      }
    } else if (!entry || !isBackendKind(entry)) {
      if (bucket && key) {
        try {
          const credentials = await this.deps.getCredentials();
          if (credentials) await this.deps.abortS3Upload(id, bucket, key, credentials);
        } catch (e) {
          logger.error('Failed to abort upload:', e);
        }
      }
    }
    if (!this.removePending(id)) return;
    this.currentId = null;
    this.target = { bucket: '', key: '' };
    this.set({ status: 'idle', progress: null, result: null, error: null });
  }

  clearPendingUpload(uploadId: string): void {
    this.removePending(uploadId);
  }
}
