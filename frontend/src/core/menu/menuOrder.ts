// Where a dragged category or product lands, and the lists that follow from it.

export type DropSide = 'before' | 'after';

// The side of the row under the pointer at `fraction` of its height (0 top, 1 bottom). The line
// keeps its side near the middle, so it does not flicker between two rows: "before" stays up to
// 65 %, "after" down to 35 %.
export function dropSide(current: DropSide | null, fraction: number): DropSide {
  if (current === 'before' && fraction <= 0.65) return 'before';
  if (current === 'after' && fraction >= 0.35) return 'after';
  return fraction < 0.5 ? 'before' : 'after';
}

// `ids` with `moved` placed before or after `target`; null when that changes nothing.
export function moveId(ids: readonly string[], moved: string, target: string, side: DropSide): string[] | null {
  if (moved === target || !ids.includes(moved) || !ids.includes(target)) return null;
  const rest = ids.filter((id) => id !== moved);
  const at = rest.indexOf(target) + (side === 'after' ? 1 : 0);
  const next = [...rest.slice(0, at), moved, ...rest.slice(at)];
  return next.every((id, index) => id === ids[index]) ? null : next;
}

// The whole list after the shown part was reordered: every id that is not shown keeps its slot,
// and the slots of the shown ids take them in their new order.
export function refillSlots(all: readonly string[], shownInOrder: readonly string[]): string[] {
  const shown = new Set(shownInOrder);
  let next = 0;
  return all.map((id) => (shown.has(id) ? shownInOrder[next++] : id));
}

// Items ordered as `ids`; the rest keep their order after them.
export function orderBy<T>(items: readonly T[], ids: readonly string[], key: (item: T) => string): T[] {
  const place = new Map(ids.map((id, index) => [id, index]));
  return [...items].sort((a, b) => (place.get(key(a)) ?? Infinity) - (place.get(key(b)) ?? Infinity));
}

// An item code for a sample dish: the first two letters of its section ("XX" padding), "-" and a
// number 1000..9999, drawn again while it is taken. `taken` receives the new code.
export function sampleItemCode(sectionName: string, taken: Set<string>, randomInt: (min: number, max: number) => number = systemRandomInt): string {
  const letters = (sectionName.toUpperCase().match(/[A-Z]/g) ?? []).slice(0, 2).join('').padEnd(2, 'X');
  let code = '';
  do code = `${letters}-${randomInt(1000, 9999)}`;
  while (taken.has(code));
  taken.add(code);
  return code;
}

// A whole number min..max from the system random source, each equally likely.
export function systemRandomInt(min: number, max: number): number {
  const span = max - min + 1;
  const limit = Math.floor(0x1_0000_0000 / span) * span;
  const value = new Uint32Array(1);
  do crypto.getRandomValues(value);
  while (value[0] >= limit);
  return min + (value[0] % span);
}
