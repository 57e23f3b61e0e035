// The native command client: one static method per application command,
// each building the command's argument object (camelCase keys, left-out
// arguments absent), calling safeInvoke and turning a failure into an
// error "{prefix}: {the failure's text}". Also decides whether the page
// runs inside the desktop host, opens the native pickers and names
// delimiters. Stateless; calls may run side by side.
import { logger } from './logger';
import { errorText } from './text';
import {
  SHELL_IPC_GLOBAL,
  SHELL_NAME,
  hasOlderShellGlobals,
  hasShellGlobals,
  shellInterface,
} from './shell-globals';

export function isDesktopHost(): boolean {
  if (typeof window === 'undefined') return false;
  if (hasShellGlobals()) return true;
  const agent = typeof navigator !== 'undefined' ? navigator.userAgent || '' : '';
  const capitalised = SHELL_NAME.charAt(0).toUpperCase() + SHELL_NAME.slice(1);
  if (agent.includes(SHELL_NAME) || agent.includes(capitalised)) return true;
  const { protocol, hostname, port } = window.location;
  if (protocol === `${SHELL_NAME}:`) return true;
  if (hostname === 'localhost' && (port === '3500' || port === '1420')) {
    console.log(`Desktop host assumed: development server on port ${port}`);
    return true;
  }
  if (hasOlderShellGlobals()) {
    console.log('Desktop host assumed: an older shell global is present');
    return true;
  }
  return false;
}

// The only road to a native command: the command's JSON result, or the
// rejection exactly as the shell gave it (the command's error text).
export async function safeInvoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopHost()) {
    throw new Error(`Command ${cmd} is not available in the web environment`);
  }
  const shell = shellInterface();
  if (!shell) {
    throw new Error(`The invoke function is not available in the web environment (command ${cmd})`);
  }
  console.log(`Invoking command ${cmd}`);
  try {
    const result = (await shell.invoke(cmd, args)) as T;
    console.log(`Command ${cmd} succeeded`);
    return result;
  } catch (e) {
    console.warn(`Command ${cmd} failed:`, e);
    throw e;
  }
}

type LogRoute = 'logger' | 'console';

interface CallOptions {
  // Thrown as it is, without a call, outside the desktop host.
  hostOnly?: string;
  log?: LogRoute;
}

async function call<T>(
  prefix: string,
  cmd: string,
  args: Record<string, unknown>,
  options: CallOptions = {},
): Promise<T> {
  if (options.hostOnly !== undefined && !isDesktopHost()) throw new Error(options.hostOnly);
  try {
    return await safeInvoke<T>(cmd, args);
  } catch (e) {
    if (options.log === 'console') console.error(`${prefix}:`, e);
    else logger.error(`${prefix}:`, e);
    throw new Error(`${prefix}: ${errorText(e)}`);
  }
}

const STREAMING_ONLY = 'Streaming export is only available in the desktop application';
const S3_ONLY = 'S3 upload is only available in the desktop application';

export interface CsvPreviewOptions {
  delimiter?: string;
  hasHeaders?: boolean;
  previewRows?: number;
  dateLocale?: string;
}

export interface ExcelPreviewOptions {
  sheetName?: string;
  sheetIndex?: number;
  hasHeaders?: boolean;
  startRow?: number;
  endRow?: number;
  startColumn?: string;
  endColumn?: string;
  previewRows?: number;
}

export interface DatabasePreviewOptions {
  tableName?: string;
  query?: string;
  previewRows?: number;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

type Json = Record<string, unknown>;

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The dialog plug-in's open: the chosen path, or null when cancelled.
async function openDialog(options: Json): Promise<string | string[] | null> {
  const shell = shellInterface();
  if (!shell) throw new Error('The dialog plug-in is not available in the web environment');
  return (await shell.invoke('plugin:dialog|open', { options })) as string | string[] | null;
}

export class DesktopBridge {
  static validateCsvFile(filePath: string, delimiter?: string) {
    return call<Json>('Failed to validate CSV file', 'validate_csv_file', { filePath, delimiter });
  }

  static previewCsvData(filePath: string, options: CsvPreviewOptions = {}) {
    return call<Json>('Failed to preview CSV data', 'preview_csv_data', {
      filePath,
      delimiter: options.delimiter,
      hasHeaders: options.hasHeaders,
      previewRows: options.previewRows,
      dateLocale: options.dateLocale,
    });
  }

  static getExcelSheets(filePath: string) {
    return call<string[]>('Failed to get Excel sheets', 'get_excel_sheets', { filePath });
  }

  static validateExcelFile(filePath: string) {
    return call<Json>('Failed to validate Excel file', 'validate_excel_file', { filePath });
  }

  static debugFileAccess(filePath: string) {
    return call<unknown>('Failed to debug file access', 'debug_file_access', { filePath });
  }

  static debugDelimiterDetection(filePath: string) {
    return call<unknown>('Failed to debug delimiter detection', 'debug_delimiter_detection', { filePath });
  }

  static previewExcelData(filePath: string, options: ExcelPreviewOptions = {}) {
    return call<Json>('Failed to preview Excel data', 'preview_excel_data', {
      filePath,
      sheetName: options.sheetName,
      sheetIndex: options.sheetIndex,
      hasHeaders: options.hasHeaders,
      startRow: options.startRow,
      endRow: options.endRow,
      startColumn: options.startColumn,
      endColumn: options.endColumn,
      previewRows: options.previewRows,
    });
  }

  static testDatabaseConnection(config: Json) {
    return call<Json>('Failed to test database connection', 'test_database_connection', { config });
  }

  static loadDatabaseTables(config: Json) {
    return call<Json>('Failed to load database tables', 'load_database_tables', { config });
  }

  static previewDatabaseData(config: Json, options: DatabasePreviewOptions = {}) {
    return call<Json>('Failed to preview database data', 'preview_database_data', {
      config,
      tableName: options.tableName,
      query: options.query,
      // 0 counts as not given.
      previewRows: options.previewRows || 100,
    });
  }

  static writeTextFile(filePath: string, content: string) {
    return call<null>('Failed to write text file', 'write_text_file', { filePath, content }, {
      hostOnly: 'File writing is only available in the desktop application',
    });
  }

  static async saveFileDialog(defaultPath?: string, filters?: FileFilter[]): Promise<string | null> {
    await delay(100);
    if (!isDesktopHost()) {
      logger.warn('Save file dialog not available in web environment');
      return null;
    }
    try {
      return await call<string | null>('Failed to open save file dialog', 'save_file_dialog', {
        defaultPath,
        filters,
      });
    } catch (e) {
      if (errorText(e).includes(SHELL_IPC_GLOBAL)) {
        logger.warn('Save file dialog: the shell IPC is missing, which is normal in development mode');
        return null;
      }
      throw e;
    }
  }

  static appendTextFile(filePath: string, content: string) {
    return call<null>('Failed to append to text file', 'append_text_file', { filePath, content }, {
      hostOnly: 'File appending is only available in the desktop application',
    });
  }

  static streamingCsvExport(config: Json) {
    return call<Json>('Failed to perform streaming CSV export', 'streaming_csv_export', { config }, {
      hostOnly: STREAMING_ONLY,
    });
  }

  static streamingExcelExport(config: Json) {
    return call<Json>('Failed to perform streaming Excel export', 'streaming_excel_export', { config }, {
      hostOnly: STREAMING_ONLY,
    });
  }

  static streamingDatabaseExport(config: Json) {
    return call<Json>('Failed to perform streaming database export', 'streaming_database_export', { config }, {
      hostOnly: STREAMING_ONLY,
      log: 'console',
    });
  }

  static streamingNdjsonExport(config: Json) {
    return call<Json>('Failed to perform streaming NDJSON export', 'streaming_ndjson_export', { config }, {
      hostOnly: STREAMING_ONLY,
      log: 'console',
    });
  }

  static createDatasetArchive(config: Json) {
    return call<Json>('Failed to create dataset archive', 'create_dataset_archive', { config }, {
      hostOnly: 'Archive creation is only available in the desktop application',
      log: 'console',
    });
  }

  static decryptCsv(config: Json) {
    return call<Json>('Failed to decrypt CSV', 'decrypt_csv', { config }, {
      hostOnly: 'CSV decryption is only available in the desktop application',
    });
  }

  static generateDatasetKey(idToken: string, clientId?: string | null) {
    return call<string>('Failed to generate dataset key', 'generate_dataset_key', {
      idToken,
      clientId: clientId ?? null,
    }, { hostOnly: 'Dataset key generation is only available in the desktop application' });
  }

  static scanCsvFolder(folderPath: string, delimiter?: string, autoDetectDelimiter?: boolean, previewRows?: number) {
    return call<Json[]>('Failed to scan CSV folder', 'scan_csv_folder', {
      folderPath,
      delimiter,
      autoDetectDelimiter,
      previewRows,
    }, { hostOnly: 'CSV folder scanning is only available in the desktop application' });
  }

  static importCsvToSqlServer(config: Json) {
    return call<Json>('Failed to import CSV to SQL Server', 'import_csv_to_sqlserver', { config }, {
      hostOnly: 'CSV import is only available in the desktop application',
    });
  }

  static async loadConfig(): Promise<Json> {
    if (isDesktopHost()) return call<Json>('Failed to load config', 'load_config', {});
    try {
      const response = await fetch('/config.json');
      if (!response.ok) throw new Error(response.statusText);
      return (await response.json()) as Json;
    } catch (e) {
      logger.error('Failed to load config in web environment:', e);
      throw new Error(`Failed to load config: ${errorText(e)}`);
    }
  }

  static async saveConfig(config: Json): Promise<null> {
    const result = await call<null>('Failed to save config', 'save_config', { config }, {
      hostOnly: 'Saving config is only available in the desktop application',
    });
    logger.info('Config saved successfully');
    return result;
  }

  static async getConfigPath(): Promise<string> {
    if (!isDesktopHost()) return '/config.json';
    return call<string>('Failed to get config path', 'get_config_path', {});
  }

  static async openConfigFolder(): Promise<null> {
    const result = await call<null>('Failed to open config folder', 'open_config_folder', {}, {
      hostOnly: 'Opening config folder is only available in the desktop application',
    });
    logger.info('Config folder opened successfully');
    return result;
  }

  static async openConfigFile(): Promise<null> {
    const result = await call<null>('Failed to open config file', 'open_config_file', {}, {
      hostOnly: 'Opening config file is only available in the desktop application',
    });
    logger.info('Config file opened successfully');
    return result;
  }

  static startS3Upload(config: Json) {
    return call<Json>('Failed to start S3 upload', 'start_s3_upload', { config }, { hostOnly: S3_ONLY });
  }

  static pauseS3Upload(uploadId: string) {
    return call<null>('Failed to pause S3 upload', 'pause_s3_upload', { uploadId });
  }

  static resumeS3Upload(uploadStateJson: string, cognitoCredentials: Json) {
    return call<Json>('Failed to resume S3 upload', 'resume_s3_upload', { uploadStateJson, cognitoCredentials }, {
      hostOnly: S3_ONLY,
    });
  }

  static abortS3Upload(uploadId: string, bucketName: string, s3Key: string, cognitoCredentials: Json) {
    return call<null>('Failed to abort S3 upload', 'abort_s3_upload', {
      uploadId,
      bucketName,
      s3Key,
      cognitoCredentials,
    });
  }

  static uploadViaBackendApi(apiUrl: string, authToken: string, archivePath: string, clientId: string, datasetName: string) {
    return call<Json>('Failed to upload via backend API', 'upload_to_s3_via_backend_api', {
      apiUrl,
      authToken,
      archivePath,
      clientId,
      datasetName,
    }, { hostOnly: S3_ONLY });
  }

  static resumeBackendApiUpload(uploadStateJson: string, authToken: string) {
    return call<Json>('Failed to resume backend API upload', 'resume_backend_api_upload_cmd', {
      uploadStateJson,
      authToken,
    }, { hostOnly: S3_ONLY });
  }

  static async openFileDialog(): Promise<string | null> {
    if (!isDesktopHost()) {
      logger.warn('File dialog not available in web environment');
      return null;
    }
    try {
      return (await openDialog({})) as string | null;
    } catch (e) {
      logger.error('Failed to open file dialog:', e);
      return null;
    }
  }

  static async openExcelFileDialog(): Promise<string | null> {
    if (!isDesktopHost()) {
      logger.warn('Excel file dialog not available in web environment');
      return null;
    }
    try {
      return (await openDialog({ filters: [{ name: 'Excel Files', extensions: ['xlsx', 'xls'] }] })) as string | null;
    } catch (e) {
      logger.error('Failed to open Excel file dialog:', e);
      return null;
    }
  }

  static async selectFolderDialog(defaultPath?: string): Promise<string | null> {
    if (!isDesktopHost()) {
      console.warn('Folder selection dialog not available in web environment');
      return null;
    }
    try {
      return (await openDialog({ directory: true, multiple: false, defaultPath })) as string | null;
    } catch (e) {
      console.error('Failed to open folder selection dialog:', e);
      return null;
    }
  }

  static getDelimiterDisplayName(delimiter: string): string {
    switch (delimiter) {
      case ',':
        return 'Comma (,)';
      case ';':
        return 'Semicolon (;)';
      case '\t':
        return 'Tab';
      case '|':
        return 'Pipe (|)';
      default:
        return `Custom (${delimiter})`;
    }
  }
}
