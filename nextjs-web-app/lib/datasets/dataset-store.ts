// The dataset store of one page: the whole list (every client's datasets)
// in memory, loaded from local storage "dataSets" and rewritten whole on
// every change without any database password. Only datasets of the
// selected client, or of none, are visible; operations act on the full
// list so other clients' datasets survive every save. Each operation
// catches its own failure, sets `error` and answers false or null. Runs on
// the page's single script thread; useDataSets wraps it for React.
import { getStoredClient } from '../auth/client-storage';
import { logger } from '../logger';
import { BrowserStorage, BrowserStorageLike } from '../storage/browser-storage';
import {
  financialYearEnd,
  financialYearLabel,
  financialYearOf,
  financialYearStart,
  availableFinancialYears,
  spansFinancialYears,
} from './financial-year';
import { copiedSourceId, dataSetId, groupId } from './ids';
import { hasStoredPassword, parseStoredDataSets, serialiseDataSets, withoutPasswords } from './stored-form';
import {
  DataSet,
  DataSetInput,
  DataSource,
  DataSourceConfiguration,
  DataSourceGroup,
  FinancialYearGroup,
  GroupInput,
  GroupSeed,
  MemberMapping,
  defaultSourceColumn,
} from './types';

export const DATA_SETS_KEY = 'dataSets';

export interface DataSetStoreOptions {
  storage?: BrowserStorageLike;
  now?: () => Date;
  // The client stored for this session, given to new datasets.
  sessionClient?: () => string | null;
  // The selected client of the sign-in state, which decides visibility.
  selectedClient?: string | null;
}

export interface DataSetStoreState {
  dataSets: DataSet[];
  selectedDataSet: DataSet | null;
  isLoading: boolean;
  error: string | null;
}

function unique(ids: string[]): string[] {
  return Array.from(new Set(ids));
}

// A group without the given source: off the member list, its mapping gone,
// no longer the reference.
function withoutMember(group: DataSourceGroup, sourceId: string, now: Date): DataSourceGroup {
  const memberMappings = { ...(group.memberMappings ?? {}) };
  delete memberMappings[sourceId];
  const next: DataSourceGroup = {
    ...group,
    memberSourceIds: group.memberSourceIds.filter((id) => id !== sourceId),
    memberMappings,
    updatedAt: now,
  };
  if (next.referenceSourceId === sourceId) delete next.referenceSourceId;
  return next;
}

export class DataSetStore {
  private all: DataSet[] = [];
  private selected: DataSet | null = null;
  private loading = false;
  private lastError: string | null = null;
  private client: string | null;
  private listeners = new Set<() => void>();
  private readonly storage: BrowserStorageLike;
  private readonly now: () => Date;
  private readonly sessionClient: () => string | null;

  constructor(options: DataSetStoreOptions = {}) {
    this.storage = options.storage ?? BrowserStorage;
    this.now = options.now ?? (() => new Date());
    this.sessionClient = options.sessionClient ?? getStoredClient;
    this.client = options.selectedClient ?? null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const l of Array.from(this.listeners)) l();
  }

  get state(): DataSetStoreState {
    return {
      dataSets: this.dataSets,
      selectedDataSet: this.selected,
      isLoading: this.loading,
      error: this.lastError,
    };
  }

  get dataSets(): DataSet[] {
    return this.all.filter((d) => !d.clientId || d.clientId === this.client);
  }

  // Every client's datasets, as storage holds them.
  get allDataSets(): DataSet[] {
    return this.all;
  }

  setSelectedClient(client: string | null): void {
    if (client === this.client) return;
    this.client = client;
    this.reselect();
    this.notify();
  }

  private reselect(): void {
    if (!this.selected) return;
    const id = this.selected.id;
    this.selected = this.dataSets.find((d) => d.id === id) ?? null;
  }

  private fail(message: string, e: unknown): void {
    logger.error(`${message}:`, e);
    this.lastError = message;
  }

  // The one road of every change: the new full list in memory, then a
  // scrubbed copy to storage. A failed write keeps the change in memory.
  private commit(next: DataSet[]): void {
    this.all = next;
    this.reselect();
    try {
      this.storage.setItem(DATA_SETS_KEY, serialiseDataSets(next));
    } catch (e) {
      logger.error('Failed to save data sets to storage', e);
      this.lastError = 'Failed to save data sets';
    }
    this.notify();
  }

  // {old fields, patch, updatedAt now}; a new period recomputes the year.
  private patched(d: DataSet, patch: Partial<DataSet>): DataSet {
    const next: DataSet = { ...d, ...patch, updatedAt: this.now() };
    if ('periodStart' in patch || 'periodEnd' in patch) {
      next.financialYear = financialYearOf(next.periodStart);
      next.spansMultipleYears = spansFinancialYears(next.periodStart, next.periodEnd);
    }
    return next;
  }

  private change(dataSetIdToChange: string, fn: (d: DataSet) => Partial<DataSet>): void {
    this.commit(this.all.map((d) => (d.id === dataSetIdToChange ? this.patched(d, fn(d)) : d)));
  }

  private groupChange(dataSetIdToChange: string, id: string, fn: (g: DataSourceGroup) => DataSourceGroup): void {
    this.change(dataSetIdToChange, (d) => ({
      dataSourceGroups: (d.dataSourceGroups ?? []).map((g) => (g.id === id ? fn(g) : g)),
    }));
  }

  async loadDataSets(): Promise<void> {
    this.loading = true;
    this.notify();
    try {
      const text = this.storage.getItem(DATA_SETS_KEY);
      const list = text === null ? [] : parseStoredDataSets(text);
      logger.info('Loaded DataSets from storage', list.length);
      // A password that reached storage (older builds) is dropped here too.
      this.all = withoutPasswords(list);
      if (hasStoredPassword(list)) {
        this.storage.setItem(DATA_SETS_KEY, serialiseDataSets(list));
        logger.info('Scrubbed persisted inline database passwords from storage');
      }
    } catch (e) {
      logger.error('Failed to load data sets from storage', e);
      this.lastError = 'Failed to load data sets';
      this.all = [];
    }
    this.reselect();
    this.loading = false;
    this.notify();
  }

  async createDataSet(input: DataSetInput): Promise<DataSet | null> {
    this.loading = true;
    this.lastError = null;
    this.notify();
    try {
      const now = this.now();
      const ms = now.getTime();
      let dataSources: DataSource[] = [];
      let dataSourceGroups: DataSourceGroup[] = [];
      const source = input.sourceDataSetId ? this.all.find((d) => d.id === input.sourceDataSetId) : undefined;
      if (source) {
        const newIds = new Map<string, string>();
        dataSources = source.dataSources.map((s) => {
          const id = copiedSourceId(ms);
          newIds.set(s.id, id);
          return { ...s, id, createdAt: now, updatedAt: now };
        });
        logger.info(`Copied ${dataSources.length} data sources from dataset ${source.id}`);
        dataSourceGroups = (source.dataSourceGroups ?? []).map((g) => {
          const memberMappings: Record<string, MemberMapping> = {};
          for (const [oldId, mapping] of Object.entries(g.memberMappings ?? {})) {
            const id = newIds.get(oldId);
            if (id) memberMappings[id] = { ...mapping, sourceId: id };
          }
          const copy: DataSourceGroup = {
            ...g,
            id: groupId(ms),
            memberSourceIds: g.memberSourceIds.flatMap((id) => (newIds.has(id) ? [newIds.get(id)!] : [])),
            memberMappings,
            createdAt: now,
            updatedAt: now,
          };
          const reference = g.referenceSourceId ? newIds.get(g.referenceSourceId) : undefined;
          if (reference) copy.referenceSourceId = reference;
          else delete copy.referenceSourceId;
          return copy;
        });
        logger.info(`Copied ${dataSourceGroups.length} data source group(s) from dataset ${source.id}`);
      }
      const created: DataSet = {
        id: dataSetId(ms),
        name: input.name,
        description: input.description,
        periodStart: input.periodStart,
        periodEnd: input.periodEnd,
        financialYear: financialYearOf(input.periodStart),
        spansMultipleYears: spansFinancialYears(input.periodStart, input.periodEnd),
        dataSources,
        dataSourceGroups,
        createdAt: now,
        updatedAt: now,
      };
      const client = this.sessionClient();
      if (client) created.clientId = client;
      this.commit([...this.all, created]);
      return created;
    } catch (e) {
      this.fail('Failed to create data set', e);
      return null;
    } finally {
      this.loading = false;
      this.notify();
    }
  }

  private attempt(message: string, fn: () => void): boolean {
    try {
      fn();
      return true;
    } catch (e) {
      this.fail(message, e);
      this.notify();
      return false;
    }
  }

  async updateDataSet(id: string, patch: Partial<DataSet>): Promise<boolean> {
    return this.attempt('Failed to update data set', () => this.change(id, () => patch));
  }

  async deleteDataSet(id: string): Promise<boolean> {
    return this.attempt('Failed to delete data set', () => this.commit(this.all.filter((d) => d.id !== id)));
  }

  async addDataSourceToSet(id: string, source: DataSource): Promise<boolean> {
    return this.attempt('Failed to add data source', () =>
      this.change(id, (d) => ({ dataSources: [...d.dataSources, source] })),
    );
  }

  async addMultipleDataSourcesToSet(id: string, sources: DataSource[]): Promise<boolean> {
    return this.attempt('Failed to add data sources', () =>
      this.change(id, (d) => ({ dataSources: [...d.dataSources, ...sources] })),
    );
  }

  async removeDataSourceFromSet(id: string, sourceId: string): Promise<boolean> {
    return this.attempt('Failed to remove data source', () =>
      this.change(id, (d) => {
        const now = this.now();
        return {
          dataSources: d.dataSources.filter((s) => s.id !== sourceId),
          dataSourceGroups: (d.dataSourceGroups ?? []).map((g) =>
            g.memberSourceIds.includes(sourceId) || (g.memberMappings && sourceId in g.memberMappings)
              ? withoutMember(g, sourceId, now)
              : g,
          ),
        };
      }),
    );
  }

  async updateDataSourceConfig(
    id: string,
    sourceId: string,
    configuration: Partial<DataSourceConfiguration>,
  ): Promise<boolean> {
    return this.attempt('Failed to update data source configuration', () =>
      this.change(id, (d) => ({
        dataSources: d.dataSources.map((s) =>
          s.id === sourceId
            ? { ...s, configuration: { ...s.configuration, ...configuration }, updatedAt: this.now() }
            : s,
        ),
      })),
    );
  }

  private newGroup(input: GroupInput): DataSourceGroup {
    const now = this.now();
    const group: DataSourceGroup = {
      id: groupId(now.getTime()),
      name: input.name,
      sourceType: input.sourceType,
      memberSourceIds: [...input.memberSourceIds],
      canonicalSchema: input.canonicalSchema ?? [],
      memberMappings: input.memberMappings ?? {},
      sourceColumn: input.sourceColumn ?? defaultSourceColumn(),
      createdAt: now,
      updatedAt: now,
    };
    if (input.description !== undefined) group.description = input.description;
    if (input.referenceSourceId !== undefined) group.referenceSourceId = input.referenceSourceId;
    return group;
  }

  async createGroup(id: string, input: GroupInput): Promise<DataSourceGroup | null> {
    let group: DataSourceGroup | null = null;
    const ok = this.attempt('Failed to create data source group', () => {
      const made = this.newGroup(input);
      this.change(id, (d) => ({ dataSourceGroups: [...(d.dataSourceGroups ?? []), made] }));
      group = made;
    });
    return ok ? group : null;
  }

  async createGroupFromNewSources(id: string, input: GroupInput, sources: DataSource[]): Promise<DataSourceGroup | null> {
    let group: DataSourceGroup | null = null;
    const ok = this.attempt('Failed to create data source group', () => {
      const made = this.newGroup(input);
      this.change(id, (d) => ({
        dataSources: [...d.dataSources, ...sources],
        dataSourceGroups: [...(d.dataSourceGroups ?? []), made],
      }));
      group = made;
    });
    return ok ? group : null;
  }

  async updateGroup(id: string, gid: string, patch: Partial<DataSourceGroup>): Promise<boolean> {
    this.groupChange(id, gid, (g) => ({ ...g, ...patch, id: g.id, createdAt: g.createdAt, updatedAt: this.now() }));
    return true;
  }

  async deleteGroup(id: string, gid: string): Promise<boolean> {
    this.change(id, (d) => ({ dataSourceGroups: (d.dataSourceGroups ?? []).filter((g) => g.id !== gid) }));
    return true;
  }

  async addMembersToGroup(id: string, gid: string, sourceIds: string[]): Promise<boolean> {
    this.groupChange(id, gid, (g) => ({
      ...g,
      memberSourceIds: unique([...g.memberSourceIds, ...sourceIds]),
      updatedAt: this.now(),
    }));
    return true;
  }

  async removeMemberFromGroup(id: string, gid: string, sourceId: string): Promise<boolean> {
    this.groupChange(id, gid, (g) => withoutMember(g, sourceId, this.now()));
    return true;
  }

  async addDataSourceToGroup(id: string, source: DataSource, gid: string): Promise<boolean> {
    return this.attempt('Failed to add data source to group', () =>
      this.change(id, (d) => ({
        dataSources: [...d.dataSources, source],
        dataSourceGroups: (d.dataSourceGroups ?? []).map((g) =>
          g.id === gid ? { ...g, memberSourceIds: unique([...g.memberSourceIds, source.id]), updatedAt: this.now() } : g,
        ),
      })),
    );
  }

  async addMultipleDataSourcesToGroup(
    id: string,
    sources: DataSource[],
    gid: string,
    mappings: Record<string, MemberMapping>,
    seed?: GroupSeed,
  ): Promise<boolean> {
    return this.attempt('Failed to add data sources to group', () =>
      this.change(id, (d) => ({
        dataSources: [...d.dataSources, ...sources],
        dataSourceGroups: (d.dataSourceGroups ?? []).map((g) => {
          if (g.id !== gid) return g;
          const next: DataSourceGroup = {
            ...g,
            memberSourceIds: unique([...g.memberSourceIds, ...sources.map((s) => s.id)]),
            memberMappings: { ...(g.memberMappings ?? {}), ...mappings },
            canonicalSchema: seed ? seed.canonicalSchema : g.canonicalSchema,
            updatedAt: this.now(),
          };
          const reference = g.referenceSourceId ?? seed?.referenceSourceId;
          if (reference !== undefined) next.referenceSourceId = reference;
          return next;
        }),
      })),
    );
  }

  selectDataSet(d: DataSet | null): void {
    this.selected = d;
    this.notify();
  }

  getDataSetsByFinancialYear(): FinancialYearGroup[] {
    const byYear = new Map<number, FinancialYearGroup>();
    for (const d of this.dataSets) {
      let entry = byYear.get(d.financialYear);
      if (!entry) {
        entry = {
          financialYear: d.financialYear,
          label: financialYearLabel(d.financialYear),
          dataSets: [],
          startDate: financialYearStart(d.financialYear),
          endDate: financialYearEnd(d.financialYear),
        };
        byYear.set(d.financialYear, entry);
      }
      entry.dataSets.push(d);
    }
    return Array.from(byYear.values()).sort((a, b) => b.financialYear - a.financialYear);
  }

  getAvailableYears(): number[] {
    return availableFinancialYears();
  }
}
