// The dataset page's group parts: one card per group (expand, rename, the
// stored health badge, the way to the group page, deletion after
// confirmation, members with the reference star and removal, "+ Add
// members") and the "New Group" dialog that makes a group from ungrouped
// sources or straight from picked files. Changes go through the page's store.
import React, { useState } from 'react';
import { ChevronDown, ChevronRight, Star, Trash2, X } from 'lucide-react';
import { ModalDialog } from '@/components/datasets/ModalDialog';
import { Button } from '@/components/ui/button';
import type { DataSet, DataSource, DataSourceGroup, DataSourceType } from '@/lib/datasets/types';
import type { useDataSets } from '@/lib/datasets/useDataSets';
import { isDesktopHost } from '@/lib/desktop-bridge';
import { bulkAddFilesToGroup, cardHealthBadge, pickType } from '@/lib/groups/group-rules';
import { readMemberColumns } from '@/lib/groups/member-columns';
import { logger } from '@/lib/logger';
import { shellInterface } from '@/lib/shell-globals';

type Store = ReturnType<typeof useDataSets>;
const sourcesText = (n: number) => `${n} ${n === 1 ? 'source' : 'sources'}`;

async function pickFiles(filters: Array<{ name: string; extensions: string[] }>): Promise<string[] | 'failed'> {
  try {
    const shell = shellInterface();
    if (!shell) throw new Error('the shell interface is missing');
    const picked = await shell.invoke('plugin:dialog|open', { options: { multiple: true, filters } });
    if (picked === null || picked === undefined) return [];
    return Array.isArray(picked) ? (picked as string[]) : [String(picked)];
  } catch (e) {
    logger.warn('Could not open the file picker:', e);
    return 'failed';
  }
}

export function GroupCard({ dataSet, group, store, navigate }: { dataSet: DataSet; group: DataSourceGroup; store: Store; navigate: (to: string) => void }) {
  const [open, setOpen] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(group.name);
  const [adding, setAdding] = useState(false);
  const badge = cardHealthBadge(group);
  const members = group.memberSourceIds.map((id) => dataSet.dataSources.find((s) => s.id === id)).filter((s): s is DataSource => !!s);

  const finishRename = () => {
    setRenaming(false);
    const trimmed = name.trim();
    if (trimmed && trimmed !== group.name) void store.updateGroup(dataSet.id, group.id, { name: trimmed });
    else setName(group.name);
  };
  const remove = () => {
    if (window.confirm(`Delete group "${group.name}"? Its member sources will remain in the dataset (ungrouped).`)) {
      void store.deleteGroup(dataSet.id, group.id);
    }
  };

  return (
    <div data-group-card={group.id} className="rounded-lg border border-indigo-200 bg-indigo-50 p-4">
      <div className="flex items-center gap-2">
        <Button size="icon-sm" variant="ghost" aria-label={open ? 'Collapse group' : 'Expand group'} title={open ? 'Collapse' : 'Expand'} onClick={() => setOpen(!open)}>
          {open ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
        </Button>
        {renaming ? (
          <input
            autoFocus
            aria-label="Group name"
            className="rounded border border-gray-300 px-2 py-1 text-sm"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onBlur={finishRename}
            onKeyDown={(e) => {
              if (e.key === 'Enter') finishRename();
              if (e.key === 'Escape') {
                setName(group.name);
                setRenaming(false);
              }
            }}
          />
        ) : (
          <button type="button" className="font-medium text-gray-900" title="Rename group" onClick={() => setRenaming(true)}>
            {group.name}
          </button>
        )}
        <span className="text-xs text-gray-600">{`${group.sourceType} • ${sourcesText(members.length)}`}</span>
        <span className="rounded bg-white px-2 text-xs" title={badge.tooltip}>
          {badge.text}
        </span>
        <div className="ml-auto flex gap-2">
          <Button size="sm" variant="outline" title="Configure the canonical mapping for this group" onClick={() => navigate(`/data-extract/dataset/${dataSet.id}/group/${group.id}`)}>
            Manage mapping →
          </Button>
          <Button size="icon-sm" variant="ghost" title="Delete group" onClick={remove}>
            <Trash2 className="h-4 w-4 text-red-600" />
          </Button>
        </div>
      </div>
      {open ? (
        <div className="mt-3 space-y-1 pl-10 text-sm">
          {members.length === 0 ? <p className="text-gray-600">No members yet.</p> : null}
          {members.map((m) => {
            const isReference = m.id === group.referenceSourceId;
            return (
              <div key={m.id} className="flex items-center gap-2">
                <button
                  type="button"
                  title={isReference ? 'Reference source (seeds the canonical schema)' : 'Set as reference source'}
                  onClick={() => void store.updateGroup(dataSet.id, group.id, { referenceSourceId: m.id })}
                >
                  <Star className={isReference ? 'h-4 w-4 fill-amber-400 text-amber-500' : 'h-4 w-4 text-gray-400'} />
                </button>
                <span>{m.name}</span>
                {isReference ? <span className="rounded bg-blue-100 px-2 text-xs">reference</span> : null}
                <button type="button" title="Remove from group" onClick={() => void store.removeMemberFromGroup(dataSet.id, group.id, m.id)}>
                  <X className="h-4 w-4 text-gray-500" />
                </button>
              </div>
            );
          })}
          <Button size="sm" variant="link" onClick={() => setAdding(true)}>
            + Add members
          </Button>
        </div>
      ) : null}
      {adding ? <AddMembersDialog dataSet={dataSet} group={group} store={store} navigate={navigate} onClose={() => setAdding(false)} /> : null}
    </div>
  );
}

function ungroupedOf(d: DataSet): DataSource[] {
  const grouped = new Set((d.dataSourceGroups ?? []).flatMap((g) => g.memberSourceIds));
  return d.dataSources.filter((s) => !grouped.has(s.id));
}

function AddMembersDialog({ dataSet, group, store, navigate, onClose }: { dataSet: DataSet; group: DataSourceGroup; store: Store; navigate: (to: string) => void; onClose: () => void }) {
  const [ticked, setTicked] = useState<string[]>([]);
  const [busy, setBusy] = useState<'' | 'adding' | 'importing'>('');
  const [message, setMessage] = useState('');
  const type = group.sourceType;
  const fileGroup = type === 'csv' || type === 'excel';
  const eligible = ungroupedOf(dataSet).filter((s) => s.type === type);

  const addFiles = async () => {
    if (!fileGroup || !isDesktopHost()) {
      onClose();
      navigate(`/data-extract/dataset/${dataSet.id}/datasource/new?group=${group.id}`);
      return;
    }
    const picked = await pickFiles(type === 'excel' ? [{ name: 'Excel Files', extensions: ['xlsx', 'xls'] }] : [{ name: 'CSV Files', extensions: ['csv'] }]);
    if (picked === 'failed') return setMessage('Could not open the file picker.');
    if (picked.length === 0) return;
    setBusy('importing');
    try {
      const r = await bulkAddFilesToGroup(picked, group, dataSet.dataSources.map((s) => s.name), (s) => readMemberColumns(s));
      if (r.sources.length > 0) {
        const seeded = group.canonicalSchema.length === 0 && r.seededSchema;
        await store.addMultipleDataSourcesToGroup(dataSet.id, r.sources, group.id, r.mappings, seeded ? { canonicalSchema: r.seededSchema!, referenceSourceId: r.seedSourceId } : undefined);
      }
      const failed = r.failures.length;
      if (failed === 0) return onClose();
      setMessage(`Added ${picked.length} ${picked.length === 1 ? 'file' : 'files'} — ${picked.length - failed} mapped, ${failed} could not be read (resolve in the group's Differences tab).`);
    } finally {
      setBusy('');
    }
  };

  return (
    <ModalDialog title={`Add members to "${group.name}"`} closeLabel="Close" onClose={onClose}>
      <p className="mb-2 text-sm text-gray-600">{`Showing ungrouped ${type} sources only.`}</p>
      {eligible.length === 0 ? <p className="text-sm text-gray-600">{`No eligible ungrouped ${type} sources.`}</p> : null}
      {eligible.map((s) => (
        <label key={s.id} className="block text-sm">
          <input type="checkbox" checked={ticked.includes(s.id)} onChange={() => setTicked((t) => (t.includes(s.id) ? t.filter((x) => x !== s.id) : [...t, s.id]))} /> {s.name}
        </label>
      ))}
      {fileGroup ? <p className="mt-2 text-xs text-gray-500">{`Tip: use + Add files to import several ${type} files at once — each becomes a member, auto-mapped to this group.`}</p> : null}
      {message ? <p className="mt-2 text-sm text-amber-800">{message}</p> : null}
      <div className="mt-4 flex justify-end gap-2">
        <Button variant="outline" disabled={busy !== ''} onClick={() => void addFiles()}>
          {busy === 'importing' ? 'Importing…' : fileGroup ? '+ Add files' : '+ New data source'}
        </Button>
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button
          disabled={ticked.length === 0 || busy !== ''}
          onClick={async () => {
            setBusy('adding');
            await store.addMembersToGroup(dataSet.id, group.id, ticked);
            onClose();
          }}
        >
          {busy === 'adding' ? 'Adding…' : ticked.length === 0 ? 'Add' : `Add ${ticked.length}`}
        </Button>
      </div>
    </ModalDialog>
  );
}

// The reference a new group gets: the newest ticked source by createdAt
// (none counts as oldest), the earlier in list order on a tie.
export function defaultReference(list: DataSource[], ticked: string[]): string | undefined {
  let best: DataSource | undefined;
  for (const s of list) {
    if (!ticked.includes(s.id)) continue;
    const t = s.createdAt instanceof Date ? s.createdAt.getTime() : -Infinity;
    const b = best ? (best.createdAt instanceof Date ? best.createdAt.getTime() : -Infinity) : -Infinity;
    if (!best || t > b) best = s;
  }
  return best?.id;
}

export function NewGroupDialog({ dataSet, store, navigate, onClose }: { dataSet: DataSet; store: Store; navigate: (to: string) => void; onClose: () => void }) {
  const [name, setName] = useState('');
  const [ticked, setTicked] = useState<string[]>([]);
  const [reference, setReference] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState<'' | 'creating' | 'importing'>('');
  const [message, setMessage] = useState('');
  const desktop = isDesktopHost();
  const list = ungroupedOf(dataSet);
  const firstTicked = list.find((s) => ticked.includes(s.id));
  const lockedType: DataSourceType | undefined = firstTicked?.type;

  const tick = (id: string) => {
    const next = ticked.includes(id) ? ticked.filter((x) => x !== id) : [...ticked, id];
    setTicked(next);
    if (!reference || !next.includes(reference)) setReference(defaultReference(list, next));
  };

  const create = async () => {
    setBusy('creating');
    try {
      const made = await store.createGroup(dataSet.id, {
        name: name.trim(),
        sourceType: lockedType!,
        memberSourceIds: ticked,
        referenceSourceId: reference,
      });
      if (made) {
        onClose();
        navigate(`/data-extract/dataset/${dataSet.id}/group/${made.id}`);
      }
    } finally {
      setBusy('');
    }
  };

  const fromFiles = async () => {
    if (!name.trim()) return setMessage('Enter a group name first.');
    const picked = await pickFiles([
      { name: 'CSV or Excel Files', extensions: ['csv', 'xlsx', 'xls'] },
      { name: 'CSV Files', extensions: ['csv'] },
      { name: 'Excel Files', extensions: ['xlsx', 'xls'] },
    ]);
    if (picked === 'failed') return setMessage('Could not open the file picker.');
    if (picked.length === 0) return;
    const type = pickType(picked);
    if (!type) return setMessage('Pick files of a single type — all CSV or all Excel.');
    setBusy('importing');
    try {
      const r = await bulkAddFilesToGroup(picked, { sourceType: type, canonicalSchema: [] }, dataSet.dataSources.map((s) => s.name), (s) => readMemberColumns(s));
      const failed = r.failures.length;
      if (failed === picked.length) {
        return setMessage('Could not read any of the selected files — check they are valid and not open in another program.');
      }
      const made = await store.createGroupFromNewSources(
        dataSet.id,
        {
          name: name.trim(),
          sourceType: type,
          memberSourceIds: r.sources.map((s) => s.id),
          memberMappings: r.mappings,
          canonicalSchema: r.seededSchema ?? [],
          referenceSourceId: r.seedSourceId,
        },
        r.sources,
      );
      if (!made) return;
      if (failed > 0) {
        setMessage(`Created the group with ${picked.length - failed} of ${picked.length} files — ${failed} could not be read. Re-link them from the group's Members tab.`);
        return;
      }
      onClose();
      navigate(`/data-extract/dataset/${dataSet.id}/group/${made.id}`);
    } finally {
      setBusy('');
    }
  };

  return (
    <ModalDialog title="New Data Source Group" closeLabel="Close" onClose={onClose}>
      <label htmlFor="group-name" className="mb-1 block text-sm font-medium">
        Group name
      </label>
      <input
        id="group-name"
        className="mb-4 w-full rounded-md border border-gray-300 px-3 py-2 text-sm"
        placeholder="e.g. CCA Adult Critical Care (monthly)"
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <p className="text-sm font-medium">
        Members{ticked.length > 0 ? ` (${ticked.length} selected)` : ''}
        {lockedType ? <span className="ml-2 rounded bg-gray-100 px-2 text-xs">{lockedType}</span> : null}
      </p>
      <p className="mb-2 text-xs text-gray-500">
        {'A group contains sources of a single type. Selecting a source locks the group to its type.' + (desktop ? ' Or skip this and create the group straight from files below.' : '')}
      </p>
      {list.length === 0 ? (
        <p className="text-sm text-gray-600">
          {desktop ? 'No ungrouped sources to pick from — name the group and use “+ Create from files”.' : 'No ungrouped sources available.'}
        </p>
      ) : null}
      {list.map((s) => {
        const off = lockedType !== undefined && s.type !== lockedType && !ticked.includes(s.id);
        return (
          <label key={s.id} className="block text-sm" title={off ? 'Different type — groups are single-type (v1)' : undefined}>
            <input type="checkbox" aria-label={s.name} checked={ticked.includes(s.id)} disabled={off} onChange={() => tick(s.id)} /> {s.name}
          </label>
        );
      })}
      {ticked.length > 0 ? (
        <div className="mt-3">
          <label htmlFor="group-reference" className="block text-sm font-medium">
            Reference source
          </label>
          <select id="group-reference" className="rounded border border-gray-300 px-2 py-1 text-sm" value={reference ?? ''} onChange={(e) => setReference(e.target.value)}>
            {list
              .filter((s) => ticked.includes(s.id))
              .map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
          </select>
          <p className="text-xs text-gray-500">Its columns seed the canonical schema; other members are compared against it. Defaults to the most recent member.</p>
        </div>
      ) : null}
      {message ? <p className="mt-2 text-sm text-amber-800">{message}</p> : null}
      <div className="mt-4 flex justify-end gap-2">
        {desktop ? (
          <Button variant="outline" title="Pick CSV or Excel files to create this group from" disabled={busy !== '' || !name.trim()} onClick={() => void fromFiles()}>
            {busy === 'importing' ? 'Importing…' : '+ Create from files'}
          </Button>
        ) : null}
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={!name.trim() || ticked.length === 0 || busy !== ''} onClick={() => void create()}>
          {busy === 'creating' ? 'Creating…' : 'Create group'}
        </Button>
      </div>
    </ModalDialog>
  );
}
