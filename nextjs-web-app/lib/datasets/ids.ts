// Record ids: a type prefix, the milliseconds since 1970 at creation and,
// for most kinds, a few random base-36 characters. Unique in practice only.

// Base-36 digits of a random fraction, at most `max` of them.
export function randomText(max = 9, random: () => number = Math.random): string {
  return random().toString(36).slice(2, 2 + max);
}

export const dataSetId = (ms: number) => `dataset_${ms}`;
export const dataSourceId = (ms: number, random?: () => number) => `ds_${ms}_${randomText(9, random)}`;
// Sources made from files picked for a group: the file's place in the pick.
export const pickedFileSourceId = (ms: number, position: number, random?: () => number) =>
  `ds_${ms}_${position}_${randomText(7, random)}`;
export const copiedSourceId = (ms: number, random?: () => number) => `datasource_${ms}_${randomText(9, random)}`;
export const groupId = (ms: number, random?: () => number) => `group_${ms}_${randomText(9, random)}`;
export const canonicalColumnId = (ms: number, random?: () => number) => `ccol_${ms}_${randomText(7, random)}`;
