// The interface's own records: datasets with their data sources, groups of
// sources and column rules, kept as one JSON array under "dataSets".

export type DataSourceType = 'csv' | 'excel' | 'database' | 'json';

export type ColumnType =
  | 'string'
  | 'integer'
  | 'decimal'
  | 'boolean'
  | 'date'
  | 'datetime'
  | 'time'
  | 'uuid'
  | 'email'
  | 'phone'
  | 'url';

export type AnonPattern = 'token' | 'date' | 'postcode' | 'generic';

export type AnonExtract =
  | { mode: 'range'; start: number; length?: number }
  | { mode: 'strip'; side: 'prefix' | 'suffix'; patternType: 'literal' | 'mask'; pattern: string };

export interface AnonOptions {
  dateGranularity?: 'year' | 'year-month';
  postcodeLevel?: 'area' | 'district' | 'sector';
  keep?: number;
  extract?: AnonExtract;
}

export interface UiColumnConfig {
  name: string;
  originalType: string;
  targetType: ColumnType;
  shouldImport: boolean;
  shouldPseudonymize: boolean;
  shouldAnonymize: boolean;
  anonPattern?: AnonPattern;
  anonOptions?: AnonOptions;
}

export interface ImportConfiguration {
  columns: UiColumnConfig[];
  totalColumns: number;
  importedColumns: number;
  pseudonymizedColumns: number;
  anonymizedColumns: number;
}

// Per-type settings (see the editors); kept open because old records may
// carry keys this build does not know.
export interface DataSourceConfiguration {
  importConfiguration?: ImportConfiguration;
  password?: string;
  connectionId?: string;
  [key: string]: unknown;
}

export interface DataSource {
  id: string;
  name: string;
  type: DataSourceType;
  configuration: DataSourceConfiguration;
  isActive: boolean;
  createdAt: Date;
  updatedAt: Date;
}

export interface CanonicalColumn {
  id: string;
  canonicalName: string;
  targetType: ColumnType;
  shouldImport: boolean;
  shouldPseudonymize: boolean;
  shouldAnonymize: boolean;
  anonPattern?: AnonPattern;
  anonOptions?: AnonOptions;
  aliases: string[];
  required: boolean;
}

export type ColumnBinding =
  | { kind: 'mapped'; physicalName: string }
  | { kind: 'missing' }
  | { kind: 'constant'; value: string };

export interface MemberMapping {
  sourceId: string;
  bindings: Record<string, ColumnBinding>;
  unmappedPhysicalColumns: string[];
  columnTypeOverrides?: Record<string, ColumnType>;
  lastAnalyzedAt?: Date;
}

export interface SourceColumnSetting {
  enabled: boolean;
  columnName: string;
  labels: Record<string, string>;
}

export interface GroupHealthSummary {
  totalMembers: number;
  alignedMembers: number;
  blockingMembers: number;
  differingMembers: number;
  analyzedAt: Date;
}

export interface DataSourceGroup {
  id: string;
  name: string;
  description?: string;
  sourceType: DataSourceType;
  memberSourceIds: string[];
  canonicalSchema: CanonicalColumn[];
  memberMappings: Record<string, MemberMapping>;
  referenceSourceId?: string;
  sourceColumn: SourceColumnSetting;
  healthSummary?: GroupHealthSummary;
  createdAt: Date;
  updatedAt: Date;
}

export interface DataSet {
  id: string;
  name: string;
  description: string;
  periodStart: Date;
  periodEnd: Date;
  financialYear: number;
  spansMultipleYears: boolean;
  dataSources: DataSource[];
  dataSourceGroups?: DataSourceGroup[];
  clientId?: string;
  encryptedDataKey?: string;
  createdAt: Date;
  updatedAt: Date;
}

export interface DataSetInput {
  name: string;
  description: string;
  periodStart: Date;
  periodEnd: Date;
  sourceDataSetId?: string;
}

export interface GroupInput {
  name: string;
  description?: string;
  sourceType: DataSourceType;
  memberSourceIds: string[];
  canonicalSchema?: CanonicalColumn[];
  memberMappings?: Record<string, MemberMapping>;
  referenceSourceId?: string;
  sourceColumn?: SourceColumnSetting;
}

export interface GroupSeed {
  canonicalSchema: CanonicalColumn[];
  referenceSourceId?: string;
}

export interface FinancialYearGroup {
  financialYear: number;
  label: string;
  dataSets: DataSet[];
  startDate: Date;
  endDate: Date;
}

export function defaultSourceColumn(): SourceColumnSetting {
  return { enabled: true, columnName: '__source', labels: {} };
}
