// Compares the physical columns of a group's member sources with the
// group's canonical schema: exact and alias matches by normalised name,
// suggested renames by bigram similarity, type conflicts by type family,
// missing and extra columns; then the bindings that follow and a rollup
// over all members. Pure; quadratic in the column counts.
import type { CanonicalColumn, ColumnBinding } from '../datasets/types';

export interface PhysicalColumn {
  name: string;
  type?: string;
}

export interface MemberColumns {
  sourceId: string;
  sourceName: string;
  columns: PhysicalColumn[];
}

export type CanonicalInput = Pick<CanonicalColumn, 'id' | 'canonicalName' | 'targetType'> &
  Partial<Pick<CanonicalColumn, 'aliases' | 'required'>>;

export interface ColumnMatch {
  canonicalColumnId: string;
  canonicalName: string;
  physicalName: string;
  kind: 'exact' | 'alias';
}

export interface SuggestedRename {
  canonicalColumnId: string;
  canonicalName: string;
  physicalName: string;
  kind: 'suggested';
  score: number;
}

export interface TypeMismatch {
  canonicalColumnId: string;
  canonicalName: string;
  physicalName: string;
  canonicalType: string;
  detectedType: string;
}

export interface MissingColumn {
  canonicalColumnId: string;
  canonicalName: string;
  required: boolean;
  suggestion?: { physicalName: string; score: number };
}

export interface ExtraColumn {
  physicalName: string;
  detectedType: string;
  suggestion?: { canonicalColumnId: string; canonicalName: string; score: number };
}

export interface MemberAlignment {
  sourceId: string;
  sourceName: string;
  exactMatches: ColumnMatch[];
  aliasMatches: ColumnMatch[];
  suggestedRenames: SuggestedRename[];
  typeMismatches: TypeMismatch[];
  missingRequired: MissingColumn[];
  missingOptional: MissingColumn[];
  extras: ExtraColumn[];
  hasBlockingIssues: boolean;
  isAligned: boolean;
}

export interface GroupAlignmentReport {
  members: MemberAlignment[];
  rollup: {
    memberCount: number;
    alignedMemberCount: number;
    blockingMemberCount: number;
    partialColumns: Array<{ canonicalColumnId: string; canonicalName: string; presentIn: number; absentIn: number }>;
    unrecognizedColumns: Array<{ physicalName: string; memberCount: number; sourceIds: string[] }>;
  };
}

export interface AlignmentOptions {
  fuzzyThreshold?: number;
}

const DEFAULT_THRESHOLD = 0.8;

export function normalizeColumnName(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9]/g, '');
}

type Family = 'numeric' | 'temporal' | 'boolean' | 'text' | 'unknown';

const FAMILIES: Record<string, Family> = {
  integer: 'numeric',
  decimal: 'numeric',
  number: 'numeric',
  float: 'numeric',
  double: 'numeric',
  date: 'temporal',
  datetime: 'temporal',
  time: 'temporal',
  timestamp: 'temporal',
  boolean: 'boolean',
  bool: 'boolean',
  string: 'text',
  text: 'text',
  uuid: 'text',
  email: 'text',
  phone: 'text',
  url: 'text',
};

function familyOf(type: string): Family {
  const word = type.toLowerCase();
  return Object.prototype.hasOwnProperty.call(FAMILIES, word) ? FAMILIES[word] : 'unknown';
}

export function typesCompatible(physicalType: string, canonicalType: string): boolean {
  if (canonicalType.toLowerCase() === 'string') return true;
  const a = familyOf(physicalType);
  const b = familyOf(canonicalType);
  return a === 'unknown' || b === 'unknown' || a === b;
}

// Dice coefficient over character bigrams, common bigrams counted with
// multiplicity.
export function diceScore(a: string, b: string): number {
  if (a === b) return 1;
  if (a.length < 2 || b.length < 2) return 0;
  const counts = new Map<string, number>();
  for (let i = 0; i + 1 < a.length; i++) {
    const g = a.slice(i, i + 2);
    counts.set(g, (counts.get(g) ?? 0) + 1);
  }
  let common = 0;
  for (let i = 0; i + 1 < b.length; i++) {
    const g = b.slice(i, i + 2);
    const left = counts.get(g) ?? 0;
    if (left > 0) {
      common++;
      counts.set(g, left - 1);
    }
  }
  return (2 * common) / (a.length - 1 + (b.length - 1));
}

export function levenshtein(a: string, b: string): number {
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) {
      const substitution = previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1);
      row.push(Math.min(previous[j] + 1, row[j - 1] + 1, substitution));
    }
    previous = row;
  }
  return previous[b.length];
}

export function analyzeMemberAlignment(
  schema: readonly CanonicalInput[],
  member: MemberColumns,
  options: AlignmentOptions = {},
): MemberAlignment {
  const threshold = options.fuzzyThreshold ?? DEFAULT_THRESHOLD;
  const physical = member.columns.map((c) => ({ name: c.name, type: c.type ?? '', normalized: normalizeColumnName(c.name) }));
  // Only the first column of each normalised name can be found by name;
  // its later namesakes end up as extras.
  const lookup = new Map<string, number>();
  physical.forEach((p, i) => {
    if (!lookup.has(p.normalized)) lookup.set(p.normalized, i);
  });

  const taken = new Set<number>();
  const exactMatches: ColumnMatch[] = [];
  const aliasMatches: ColumnMatch[] = [];
  const typeMismatches: TypeMismatch[] = [];
  const unmatched: Array<{ column: CanonicalInput; normalized: string }> = [];

  for (const column of schema) {
    const own = normalizeColumnName(column.canonicalName);
    const candidates = [own, ...(column.aliases ?? []).map(normalizeColumnName)];
    let winner: { candidate: string; index: number } | null = null;
    for (const candidate of candidates) {
      const index = lookup.get(candidate);
      if (index !== undefined && !taken.has(index)) {
        winner = { candidate, index };
        break;
      }
    }
    if (!winner) {
      unmatched.push({ column, normalized: own });
      continue;
    }
    taken.add(winner.index);
    const p = physical[winner.index];
    const match = { canonicalColumnId: column.id, canonicalName: column.canonicalName, physicalName: p.name };
    if (winner.candidate === own) exactMatches.push({ ...match, kind: 'exact' });
    else aliasMatches.push({ ...match, kind: 'alias' });
    if (!typesCompatible(p.type, column.targetType)) {
      typeMismatches.push({ ...match, canonicalType: column.targetType, detectedType: p.type });
    }
  }

  const pairs: Array<{ canonical: number; physical: number; score: number; distance: number }> = [];
  unmatched.forEach((u, ci) => {
    physical.forEach((p, pi) => {
      if (taken.has(pi)) return;
      const score = diceScore(u.normalized, p.normalized);
      if (score >= threshold) pairs.push({ canonical: ci, physical: pi, score, distance: levenshtein(u.normalized, p.normalized) });
    });
  });
  pairs.sort(
    (x, y) =>
      y.score - x.score ||
      x.distance - y.distance ||
      unmatched[x.canonical].column.canonicalName.localeCompare(unmatched[y.canonical].column.canonicalName) ||
      physical[x.physical].name.localeCompare(physical[y.physical].name),
  );

  const suggestedRenames: SuggestedRename[] = [];
  const byCanonical = new Map<number, { physical: number; score: number }>();
  const byPhysical = new Map<number, { canonical: number; score: number }>();
  for (const pair of pairs) {
    if (byCanonical.has(pair.canonical) || byPhysical.has(pair.physical)) continue;
    byCanonical.set(pair.canonical, { physical: pair.physical, score: pair.score });
    byPhysical.set(pair.physical, { canonical: pair.canonical, score: pair.score });
    const { column } = unmatched[pair.canonical];
    suggestedRenames.push({
      canonicalColumnId: column.id,
      canonicalName: column.canonicalName,
      physicalName: physical[pair.physical].name,
      kind: 'suggested',
      score: pair.score,
    });
  }

  const missingRequired: MissingColumn[] = [];
  const missingOptional: MissingColumn[] = [];
  unmatched.forEach(({ column }, ci) => {
    const required = column.required === true;
    const entry: MissingColumn = { canonicalColumnId: column.id, canonicalName: column.canonicalName, required };
    const accepted = byCanonical.get(ci);
    if (accepted) entry.suggestion = { physicalName: physical[accepted.physical].name, score: accepted.score };
    (required ? missingRequired : missingOptional).push(entry);
  });

  const extras: ExtraColumn[] = [];
  physical.forEach((p, pi) => {
    if (taken.has(pi)) return;
    const entry: ExtraColumn = { physicalName: p.name, detectedType: p.type };
    const accepted = byPhysical.get(pi);
    if (accepted) {
      const { column } = unmatched[accepted.canonical];
      entry.suggestion = { canonicalColumnId: column.id, canonicalName: column.canonicalName, score: accepted.score };
    }
    extras.push(entry);
  });

  return {
    sourceId: member.sourceId,
    sourceName: member.sourceName,
    exactMatches,
    aliasMatches,
    suggestedRenames,
    typeMismatches,
    missingRequired,
    missingOptional,
    extras,
    hasBlockingIssues: missingRequired.some((m) => !m.suggestion),
    isAligned:
      aliasMatches.length === 0 &&
      suggestedRenames.length === 0 &&
      typeMismatches.length === 0 &&
      missingRequired.length === 0 &&
      missingOptional.length === 0 &&
      extras.length === 0,
  };
}

export function analyzeGroupAlignment(
  schema: readonly CanonicalInput[],
  members: readonly MemberColumns[],
  options: AlignmentOptions = {},
): GroupAlignmentReport {
  const alignments = members.map((m) => analyzeMemberAlignment(schema, m, options));

  const present = new Map<string, number>();
  for (const a of alignments) {
    for (const m of [...a.exactMatches, ...a.aliasMatches]) present.set(m.canonicalColumnId, (present.get(m.canonicalColumnId) ?? 0) + 1);
  }
  const partialColumns = schema
    .map((c) => ({ canonicalColumnId: c.id, canonicalName: c.canonicalName, presentIn: present.get(c.id) ?? 0 }))
    .filter((c) => c.presentIn > 0 && c.presentIn < alignments.length)
    .map((c) => ({ ...c, absentIn: alignments.length - c.presentIn }));

  const unrecognized = new Map<string, { physicalName: string; sourceIds: string[] }>();
  for (const a of alignments) {
    for (const extra of a.extras) {
      const key = normalizeColumnName(extra.physicalName);
      const entry = unrecognized.get(key);
      if (!entry) unrecognized.set(key, { physicalName: extra.physicalName, sourceIds: [a.sourceId] });
      // A member counts once even when two of its extras share a name.
      else if (!entry.sourceIds.includes(a.sourceId)) entry.sourceIds.push(a.sourceId);
    }
  }
  const unrecognizedColumns = Array.from(unrecognized.values())
    .map((e) => ({ physicalName: e.physicalName, memberCount: e.sourceIds.length, sourceIds: e.sourceIds }))
    .sort((x, y) => y.memberCount - x.memberCount || x.physicalName.localeCompare(y.physicalName));

  return {
    members: alignments,
    rollup: {
      memberCount: alignments.length,
      alignedMemberCount: alignments.filter((a) => a.isAligned).length,
      blockingMemberCount: alignments.filter((a) => a.hasBlockingIssues).length,
      partialColumns,
      unrecognizedColumns,
    },
  };
}

export function bindingsFromAlignment(alignment: MemberAlignment, acceptSuggestions = false): Record<string, ColumnBinding> {
  const bindings: Record<string, ColumnBinding> = {};
  const matches = [...alignment.exactMatches, ...alignment.aliasMatches, ...(acceptSuggestions ? alignment.suggestedRenames : [])];
  for (const m of matches) bindings[m.canonicalColumnId] = { kind: 'mapped', physicalName: m.physicalName };
  for (const m of [...alignment.missingRequired, ...alignment.missingOptional]) {
    if (!bindings[m.canonicalColumnId]) bindings[m.canonicalColumnId] = { kind: 'missing' };
  }
  return bindings;
}
