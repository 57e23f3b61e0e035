// The group page: the canonical schema and its column rules (Mapping), the
// differences of each member from it with one-click resolutions
// (Differences) and the members' file locations (Members). It reads the
// members' columns when it opens, keeps the group's health summary up to
// date and stores every change at once. Shown to a signed-in user only.
import React, { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { withAuth } from '@/components/auth/withAuth';
import { ColumnConfiguration } from '@/components/column-config/ColumnConfiguration';
import { Button } from '@/components/ui/button';
import { CenteredSpinner, Spinner } from '@/components/ui/spinner';
import type { ExtractionResult } from '@/lib/column-config/column-config';
import type { CanonicalColumn, ColumnType, DataSource, DataSourceGroup, ImportConfiguration } from '@/lib/datasets/types';
import { useDataSets } from '@/lib/datasets/useDataSets';
import { DesktopBridge, isDesktopHost } from '@/lib/desktop-bridge';
import { normalizeColumnName } from '@/lib/detection/alignment';
import {
  acceptSuggestion,
  addExtraAsNew,
  analyseGroup,
  canonicalTypeOf,
  clearTypeOverride,
  excludeColumn,
  fillConstant,
  healthBadge,
  mapExtraTo,
  markOptional,
  relinkMember,
  seedCanonicalSchema,
  setCanonicalType,
  setTypeOverride,
} from '@/lib/groups/group-rules';
import { MemberColumnsRead, previewMemberWith, readAllMemberColumns, readMemberColumns } from '@/lib/groups/member-columns';
import { logger } from '@/lib/logger';
import { useSpaRouter } from '@/lib/router/SpaRouterProvider';
import { shellInterface } from '@/lib/shell-globals';
import { errorText } from '@/lib/text';

type Tab = 'mapping' | 'differences' | 'members';
const sourcesText = (n: number) => `${n} ${n === 1 ? 'source' : 'sources'}`;

export const GroupDetailPage = withAuth(GroupDetail);

async function pickMemberFile(type: string): Promise<string | null> {
  const filters = type === 'excel' ? [{ name: 'Excel Files', extensions: ['xlsx', 'xls'] }] : [{ name: 'CSV Files', extensions: ['csv'] }];
  try {
    const shell = shellInterface();
    if (!shell) return null;
    const picked = await shell.invoke('plugin:dialog|open', { options: { multiple: false, filters } });
    return typeof picked === 'string' ? picked : null;
  } catch (e) {
    logger.warn('Could not open the file picker:', e);
    return null;
  }
}

function GroupDetail() {
  const store = useDataSets();
  const { navigate, params } = useSpaRouter();
  const [checked, setChecked] = useState(false);
  useEffect(() => setChecked(true), []);
  const dataSet = store.dataSets.find((d) => d.id === params.datasetId) ?? null;
  const group = dataSet?.dataSourceGroups?.find((g) => g.id === params.groupId) ?? null;

  if (!checked || store.isLoading) return <CenteredSpinner />;
  if (!dataSet || !group) {
    return (
      <div className="flex min-h-screen flex-col items-center justify-center gap-3 bg-gray-50">
        <h1 className="text-xl font-semibold">Group Not Found</h1>
        <p className="text-gray-600">The requested data source group could not be found.</p>
        <Button onClick={() => navigate(`/data-extract/dataset/${params.datasetId ?? ''}`)}>Back to DataSet</Button>
      </div>
    );
  }
  return <GroupView datasetId={dataSet.id} group={group} sources={dataSet.dataSources} store={store} />;
}

interface ViewProps {
  datasetId: string;
  group: DataSourceGroup;
  sources: DataSource[];
  store: ReturnType<typeof useDataSets>;
}

function GroupView({ datasetId, group, sources, store }: ViewProps) {
  const { navigate } = useSpaRouter();
  const [tab, setTab] = useState<Tab>('mapping');
  const [read, setRead] = useState<MemberColumnsRead[]>([]);
  const [reading, setReading] = useState(false);
  const [readError, setReadError] = useState('');
  const [preview, setPreview] = useState<ExtractionResult | null>(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  const [previewError, setPreviewError] = useState('');
  const [relinking, setRelinking] = useState<string | null>(null);
  const lastHealth = useRef('');

  const members = useMemo(
    () => group.memberSourceIds.map((id) => sources.find((s) => s.id === id)).filter((s): s is DataSource => s !== undefined),
    [group.memberSourceIds, sources],
  );
  const memberKey = members.map((m) => m.id).join(',');
  const reference = members.find((m) => m.id === group.referenceSourceId) ?? members[0];

  const save = useCallback((patch: Partial<DataSourceGroup>) => void store.updateGroup(datasetId, group.id, patch), [store, datasetId, group.id]);
  const apply = (changed: Pick<DataSourceGroup, 'canonicalSchema' | 'memberMappings'>) =>
    save({ canonicalSchema: changed.canonicalSchema, memberMappings: changed.memberMappings });

  const analyse = useCallback(async () => {
    setReading(true);
    setReadError('');
    try {
      setRead(await readAllMemberColumns(members));
    } catch {
      setReadError('Failed to analyse member sources');
    } finally {
      setReading(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [memberKey]);
  useEffect(() => void analyse(), [analyse]);

  const report = useMemo(() => analyseGroup(group, read), [group, read]);
  const { memberCount, alignedMemberCount, blockingMemberCount } = report.rollup;

  useEffect(() => {
    if (read.length === 0) return;
    const triple = `${memberCount}/${alignedMemberCount}/${blockingMemberCount}`;
    if (triple === lastHealth.current) return;
    lastHealth.current = triple;
    save({
      healthSummary: {
        totalMembers: memberCount,
        alignedMembers: alignedMemberCount,
        blockingMembers: blockingMemberCount,
        differingMembers: memberCount - alignedMemberCount,
        analyzedAt: new Date(),
      },
    });
  }, [read, memberCount, alignedMemberCount, blockingMemberCount, save]);

  const referenceId = reference?.id;
  useEffect(() => {
    if (!reference) return;
    let current = true;
    setPreviewLoading(true);
    setPreviewError('');
    previewMemberWith(reference, DesktopBridge, (t) => `Preview is not supported for "${t}" sources`)
      .then((r) => {
        if (!current) return;
        const cols = (Array.isArray(r.columns) ? r.columns : []) as Array<{ name: string; type?: string; nullable?: boolean }>;
        setPreview({
          columns: cols.map((c) => ({ name: c.name, type: c.type || 'string', nullable: !!c.nullable, isPrimaryKey: false })),
          rowCount: typeof r.total_rows === 'number' ? r.total_rows : 0,
          previewData: (Array.isArray(r.rows) ? r.rows : []) as Record<string, unknown>[],
          sourceInfo: reference,
          extractedAt: new Date(),
        });
      })
      .catch((e) => {
        if (!current) return;
        logger.error('Failed to load reference source preview:', e);
        setPreview(null);
        setPreviewError(`Could not read the reference source (${reference.name}): ${errorText(e)}`);
      })
      .finally(() => current && setPreviewLoading(false));
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [referenceId]);

  const analysed = read.length > 0;
  const badge = healthBadge(memberCount, alignedMemberCount, blockingMemberCount, analysed);
  const differing = memberCount - alignedMemberCount;

  const relink = async (m: DataSource) => {
    const path = await pickMemberFile(group.sourceType);
    if (!path) return;
    setRelinking(m.id);
    try {
      await store.updateDataSourceConfig(datasetId, m.id, { filePath: path });
      const moved = { ...m, configuration: { ...m.configuration, filePath: path } };
      const mapping = await relinkMember(moved, group.canonicalSchema, group.memberMappings?.[m.id]?.columnTypeOverrides, (s) => readMemberColumns(s));
      await store.updateGroup(datasetId, group.id, { memberMappings: { ...(group.memberMappings ?? {}), [m.id]: mapping } });
      await analyse();
    } finally {
      setRelinking(null);
    }
  };

  return (
    <div className="min-h-screen bg-gray-50">
      <header className="border-b border-gray-200 bg-white px-6 py-4">
        <Button variant="ghost" onClick={() => navigate(`/data-extract/dataset/${datasetId}`)}>
          ← Back
        </Button>
        <div className="mt-2 flex items-center gap-3">
          <h1 className="text-xl font-semibold text-gray-900">{group.name}</h1>
          <span className="rounded bg-gray-100 px-2 py-0.5 text-xs" title={badge.tooltip} data-testid="health-badge">
            {badge.text}
          </span>
        </div>
        <p className="text-sm text-gray-600">{`${group.sourceType} group · ${sourcesText(members.length)}`}</p>
      </header>
      <nav className="flex gap-2 border-b border-gray-200 bg-white px-6">
        {(['mapping', 'differences', 'members'] as const).map((t) => (
          <Button key={t} variant={tab === t ? 'default' : 'ghost'} size="sm" onClick={() => setTab(t)}>
            {t === 'mapping' ? 'Mapping' : t === 'members' ? 'Members' : differing > 0 ? `Differences (${differing})` : 'Differences'}
          </Button>
        ))}
      </nav>
      <main className="mx-auto max-w-6xl px-6 py-6">
        {tab === 'mapping' ? (
          <MappingTab group={group} reference={reference} preview={preview} loading={previewLoading} error={previewError} save={save} />
        ) : null}
        {tab === 'differences' ? (
          <section>
            <div className="mb-4 flex items-center gap-3">
              <span>{`${alignedMemberCount}/${memberCount} members aligned`}</span>
              {blockingMemberCount > 0 ? <span className="rounded bg-red-100 px-2 text-sm text-red-800">{`${blockingMemberCount} blocking`}</span> : null}
              <Button size="sm" variant="outline" disabled={reading} onClick={() => void analyse()}>
                {reading ? 'Analysing…' : 'Re-analyze'}
              </Button>
            </div>
            {readError ? <p className="mb-2 text-red-700">{readError}</p> : null}
            {read.some((r) => r.error) ? (
              <div className="mb-4 rounded border border-red-200 bg-red-50 p-3 text-sm text-red-800">
                <p>{`Could not read ${read.filter((r) => r.error).length} source(s):`}</p>
                {read.filter((r) => r.error).map((r) => (
                  <p key={r.sourceId}>{`${r.sourceName}: ${r.error}`}</p>
                ))}
              </div>
            ) : null}
            {group.canonicalSchema.length === 0 ? (
              <p className="text-gray-600">The canonical schema is empty. Seed it from the reference source on the Mapping tab first.</p>
            ) : (
              <Differences group={group} report={report} apply={apply} />
            )}
          </section>
        ) : null}
        {tab === 'members' ? (
          <section>
            <p className="mb-3 text-sm text-gray-600">
              Add or remove members from the{' '}
              <button type="button" className="text-blue-600 underline" onClick={() => navigate(`/data-extract/dataset/${datasetId}`)}>
                dataset page
              </button>
              . If a source file has moved, re-link it here.
            </p>
            <ul className="space-y-2">
              {members.map((m) => {
                const filePath = typeof m.configuration.filePath === 'string' ? m.configuration.filePath : '';
                const fileGroup = group.sourceType === 'csv' || group.sourceType === 'excel';
                return (
                  <li key={m.id} className="flex items-center gap-3 rounded border border-gray-200 bg-white p-3 text-sm">
                    <span className="font-medium">{m.name}</span>
                    {m.id === reference?.id ? <span className="rounded bg-blue-100 px-2 text-xs">reference</span> : null}
                    {fileGroup ? <span className="truncate text-gray-600" title={filePath}>{filePath || 'No file linked'}</span> : null}
                    {fileGroup && isDesktopHost() ? (
                      <Button size="sm" variant="outline" title="Pick a new file location for this member" disabled={relinking === m.id} onClick={() => void relink(m)}>
                        {relinking === m.id ? 'Re-linking…' : 'Re-link file'}
                      </Button>
                    ) : null}
                  </li>
                );
              })}
            </ul>
          </section>
        ) : null}
      </main>
    </div>
  );
}

function MappingTab({
  group,
  reference,
  preview,
  loading,
  error,
  save,
}: {
  group: DataSourceGroup;
  reference?: DataSource;
  preview: ExtractionResult | null;
  loading: boolean;
  error: string;
  save: (patch: Partial<DataSourceGroup>) => void;
}) {
  const schema = group.canonicalSchema;
  const idsKey = schema.map((c) => c.id).join(',');
  // Rows are rebuilt only when columns come or go, so the block's own
  // reports do not start it over.
  const initial = useMemo<ImportConfiguration>(() => {
    const typeOf = (c: CanonicalColumn) => {
      const cols = preview?.columns ?? [];
      const hit = (n: string) => cols.find((p) => normalizeColumnName(p.name) === normalizeColumnName(n));
      return (hit(c.canonicalName) ?? c.aliases.map(hit).find((x) => x))?.type ?? 'string';
    };
    const columns = schema.map((c) => ({
      name: c.canonicalName,
      originalType: typeOf(c),
      targetType: c.targetType,
      shouldImport: c.shouldImport,
      shouldPseudonymize: c.shouldPseudonymize,
      shouldAnonymize: c.shouldAnonymize,
      anonPattern: c.anonPattern,
      anonOptions: c.anonOptions,
    }));
    return { columns, totalColumns: columns.length, importedColumns: 0, pseudonymizedColumns: 0, anonymizedColumns: 0 };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [idsKey, preview]);

  if (loading) {
    return (
      <div className="flex items-center gap-2 text-gray-600">
        <Spinner size="sm" /> Loading reference source…
      </div>
    );
  }
  return (
    <section>
      {error ? <p className="mb-3 text-red-700">{error}</p> : null}
      {schema.length === 0 ? (
        <div>
          <p className="mb-2 text-gray-700">{`The mapping is empty. Seed it from the reference source${reference ? ` (${reference.name})` : ''} to begin.`}</p>
          <Button
            disabled={!preview}
            onClick={() =>
              preview &&
              save({
                canonicalSchema: seedCanonicalSchema(preview.columns.map((c) => ({ name: c.name, type: c.type }))),
                referenceSourceId: reference?.id,
              })
            }
          >
            Seed from reference
          </Button>
        </div>
      ) : preview ? (
        <div>
          <p className="mb-3 text-sm text-gray-600">
            This mapping applies to every source in the group. Conforming files inherit it automatically — edit it once here. Samples are shown from the reference source.
          </p>
          <ColumnConfiguration
            extractionResult={preview}
            initialConfiguration={initial}
            onConfigurationChange={(config) => {
              const byName = new Map(group.canonicalSchema.map((c) => [c.canonicalName, c]));
              const next = config.columns
                .map((row): CanonicalColumn | null => {
                  const c = byName.get(row.name);
                  return c
                    ? {
                        ...c,
                        targetType: row.targetType,
                        shouldImport: row.shouldImport,
                        shouldPseudonymize: row.shouldPseudonymize,
                        shouldAnonymize: row.shouldAnonymize,
                        anonPattern: row.anonPattern,
                        anonOptions: row.anonOptions,
                      }
                    : null;
                })
                .filter((c): c is CanonicalColumn => c !== null);
              if (JSON.stringify(next) !== JSON.stringify(group.canonicalSchema)) save({ canonicalSchema: next });
            }}
          />
        </div>
      ) : !error ? (
        <p className="text-gray-600">No reference source preview available.</p>
      ) : null}
    </section>
  );
}

function Differences({
  group,
  report,
  apply,
}: {
  group: DataSourceGroup;
  report: ReturnType<typeof analyseGroup>;
  apply: (g: Pick<DataSourceGroup, 'canonicalSchema' | 'memberMappings'>) => void;
}) {
  const overridesOf = (id: string) => group.memberMappings?.[id]?.columnTypeOverrides ?? {};
  const noIssues = report.members.every((m) => m.isAligned && Object.keys(overridesOf(m.sourceId)).length === 0);
  const fill = (memberId: string, memberName: string, c: { canonicalColumnId: string; canonicalName: string }) => {
    const value = window.prompt(`Constant value for "${c.canonicalName}" in ${memberName}:`, '');
    if (value !== null) apply(fillConstant(group, memberId, c.canonicalColumnId, value));
  };

  const cell = (m: (typeof report.members)[number], c: CanonicalColumn) => {
    const exact = m.exactMatches.find((x) => x.canonicalColumnId === c.id);
    const alias = m.aliasMatches.find((x) => x.canonicalColumnId === c.id);
    const suggested = m.suggestedRenames.find((x) => x.canonicalColumnId === c.id);
    const missingReq = m.missingRequired.find((x) => x.canonicalColumnId === c.id);
    const missingOpt = m.missingOptional.find((x) => x.canonicalColumnId === c.id);
    const mismatch = m.typeMismatches.some((x) => x.canonicalColumnId === c.id);
    let mark = '·';
    let tip = '';
    let tone = 'text-gray-400';
    if (exact) [mark, tip, tone] = ['✓', `Exact match: ${exact.physicalName}`, 'text-green-600'];
    else if (alias) [mark, tip, tone] = ['✓', `Alias match: ${alias.physicalName}`, 'text-blue-600'];
    else if (suggested) [mark, tip, tone] = ['≈', `Suggested: ${suggested.physicalName}`, 'text-amber-600'];
    else if (missingReq) [mark, tip, tone] = ['✗', 'Missing (required)', 'text-red-600'];
    else if (missingOpt) [mark, tip, tone] = ['✗', 'Missing (optional)', 'text-gray-500'];
    if (mismatch) tip += ' · type mismatch';
    return (
      <td key={m.sourceId} className={`px-2 text-center ${tone}`} title={tip || undefined}>
        {mark}
        {mismatch ? <span title="Type mismatch">⚠</span> : null}
      </td>
    );
  };

  return (
    <div>
      <table className="mb-6 text-sm">
        <thead>
          <tr>
            <th />
            {report.members.map((m) => (
              <th key={m.sourceId} className="max-w-[8rem] truncate px-2" title={m.sourceName}>
                {m.sourceName}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {group.canonicalSchema.map((c) => (
            <tr key={c.id}>
              <td className="pr-3">
                {c.canonicalName} <span className="text-gray-500">{c.targetType.toLowerCase()}</span>
                {c.required ? <span title="Required"> *</span> : null}
              </td>
              {report.members.map((m) => cell(m, c))}
            </tr>
          ))}
        </tbody>
      </table>

      <h3 className="mb-2 font-medium">Issues to resolve</h3>
      {noIssues ? (
        <p className="text-green-700">All members are aligned with the canonical schema. 🎉</p>
      ) : (
        report.members.map((m) => {
          const overrides = Object.entries(overridesOf(m.sourceId));
          if (m.isAligned && overrides.length === 0) return null;
          return (
            <div key={m.sourceId} className="mb-3 space-y-1 rounded border border-gray-200 bg-white p-3 text-sm">
              <p className="font-medium">{m.sourceName}</p>
              {overrides.length > 0 ? (
                <p>
                  Type overrides:{' '}
                  {overrides.map(([name, type]) => (
                    <span key={name} className="mr-2 rounded bg-gray-100 px-2">
                      {`${name} → ${type}`}{' '}
                      <button type="button" title="Revert to auto-detected type" aria-label={`Clear override for ${name}`} onClick={() => apply(clearTypeOverride(group, m.sourceId, name))}>
                        ×
                      </button>
                    </span>
                  ))}
                </p>
              ) : null}
              {m.suggestedRenames.map((s) => (
                <p key={`s-${s.physicalName}`}>
                  {`Suggested: map ${s.physicalName} →${s.canonicalName} (${Math.round(s.score * 100)}%)`}{' '}
                  <Button size="sm" variant="outline" onClick={() => apply(acceptSuggestion(group, m.sourceId, s.canonicalColumnId, s.physicalName))}>Accept</Button>{' '}
                  <Button size="sm" variant="ghost" onClick={() => apply(excludeColumn(group, m.sourceId, s.physicalName))}>Exclude</Button>
                </p>
              ))}
              {m.extras.filter((x) => !x.suggestion).map((x) => (
                <p key={`x-${x.physicalName}`}>
                  {`Extra column ${x.physicalName} (${x.detectedType})`}{' '}
                  <select
                    value=""
                    aria-label={`Map ${x.physicalName} to`}
                    onChange={(e) => e.target.value && apply(mapExtraTo(group, m.sourceId, e.target.value, x.physicalName))}
                  >
                    <option value="">Map to…</option>
                    {group.canonicalSchema.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.canonicalName}
                      </option>
                    ))}
                  </select>{' '}
                  <Button size="sm" variant="outline" onClick={() => apply(addExtraAsNew(group, m.sourceId, { name: x.physicalName, type: x.detectedType }))}>Add as new</Button>{' '}
                  <Button size="sm" variant="ghost" onClick={() => apply(excludeColumn(group, m.sourceId, x.physicalName))}>Exclude</Button>
                </p>
              ))}
              {m.typeMismatches.map((t) => (
                <p key={`t-${t.physicalName}`}>
                  {`${t.physicalName} is ${t.detectedType} but canonical ${t.canonicalName} is ${t.canonicalType}`}{' '}
                  <Button
                    size="sm"
                    variant="outline"
                    title={`Mark this file's "${t.physicalName}" column as ${t.canonicalType} (auto-detection got it wrong)`}
                    onClick={() => apply(setTypeOverride(group, m.sourceId, t.physicalName, t.canonicalType as ColumnType))}
                  >
                    {`Member is ${t.canonicalType}`}
                  </Button>{' '}
                  <Button size="sm" variant="ghost" onClick={() => apply(setCanonicalType(group, t.canonicalColumnId, canonicalTypeOf(t.detectedType)))}>
                    {`Change canonical → ${t.detectedType}`}
                  </Button>
                </p>
              ))}
              {m.missingRequired.map((c) => (
                <p key={`r-${c.canonicalColumnId}`}>
                  {`Missing required ${c.canonicalName}${c.suggestion ? ' · suggestion available above' : ''}`}{' '}
                  <Button size="sm" variant="outline" onClick={() => apply(markOptional(group, c.canonicalColumnId))}>Mark optional</Button>{' '}
                  <Button size="sm" variant="ghost" onClick={() => fill(m.sourceId, m.sourceName, c)}>Fill constant…</Button>
                </p>
              ))}
              {m.missingOptional.map((c) => (
                <p key={`o-${c.canonicalColumnId}`}>
                  {`Missing optional ${c.canonicalName} (exports as null)`}{' '}
                  <Button size="sm" variant="ghost" onClick={() => fill(m.sourceId, m.sourceName, c)}>Fill constant…</Button>
                </p>
              ))}
            </div>
          );
        })
      )}
    </div>
  );
}
