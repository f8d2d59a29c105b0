import { hasCheck, isLocalId, type FloorArea, type FloorTable, type OpenOrder } from './floorPlanModel';
import { containsPoint, centreOf, overlaps } from './placement';

// What deleting areas, tables and floors takes out of the draft, and when it is refused.

export interface FloorPlanDraft {
  tables: FloorTable[];
  areas: FloorArea[];
  // Stored ids to delete when the draft is saved.
  deletedTableIds: string[];
  deletedAreaIds: string[];
  dirty: boolean;
}

export type Removal = { ok: true; areas: FloorArea[]; tables: FloorTable[] } | { ok: false; message: string };

export const ONLY_FLOOR = 'Add another floor before deleting this one.';

// The tables an area takes with it: of its floor, named for it, overlapping it or centred in it.
export function tablesInArea(area: FloorArea, tables: readonly FloorTable[]): FloorTable[] {
  return tables.filter((table) => {
    if (table.floorName !== area.floorName) return false;
    const [cx, cy] = centreOf(table);
    return table.areaName === area.name || overlaps(table, area) || containsPoint(area, cx, cy);
  });
}

function withTablesOf(areas: readonly FloorArea[], tableIds: readonly string[], tables: readonly FloorTable[]): FloorTable[] {
  const chosen = new Set(tableIds);
  for (const area of areas) for (const table of tablesInArea(area, tables)) chosen.add(table.id);
  return tables.filter((table) => chosen.has(table.id));
}

// The selection with the tables of its areas, or the refusal when one of them holds a check.
export function planRemoval(
  draft: FloorPlanDraft,
  areaIds: readonly string[],
  tableIds: readonly string[],
  orders: readonly OpenOrder[],
): Removal {
  const areas = draft.areas.filter((area) => areaIds.includes(area.id));
  const tables = withTablesOf(areas, tableIds, draft.tables);
  const busy = tables.filter((table) => hasCheck(table, orders));
  if (busy.length > 0) {
    return { ok: false, message: `Move or settle open checks before removing: ${busy.map((table) => table.name).join(', ')}.` };
  }
  return { ok: true, areas, tables };
}

export function removalQuestion(areaCount: number, tableCount: number): string {
  const parts: string[] = [];
  if (areaCount > 0) parts.push(`${areaCount} area(s)`);
  if (tableCount > 0) parts.push(`${tableCount} table(s)`);
  return `Remove ${parts.join(' and ')} from this draft floor plan? Changes are applied when you save.`;
}

// A floor goes with everything on it; never the last floor, never one with a check on it.
export function planFloorRemoval(
  draft: FloorPlanDraft,
  floor: string,
  floors: readonly string[],
  orders: readonly OpenOrder[],
): Removal {
  if (floors.length <= 1) return { ok: false, message: ONLY_FLOOR };
  const areas = draft.areas.filter((area) => area.floorName === floor);
  const tables = draft.tables.filter((table) => table.floorName === floor);
  const busy = tables.filter((table) => hasCheck(table, orders));
  if (busy.length > 0) {
    return {
      ok: false,
      message: `Move or settle open checks before removing ${floor}: ${busy.map((table) => table.name).join(', ')}.`,
    };
  }
  return { ok: true, areas, tables };
}

export function floorQuestion(floor: string): string {
  return `Delete ${floor} and all areas and tables inside it? Changes are applied when you save.`;
}

// The draft without them: stored objects are queued for deletion, drafted ones just vanish.
export function removeFromDraft(
  draft: FloorPlanDraft,
  areas: readonly FloorArea[],
  tables: readonly FloorTable[],
): FloorPlanDraft {
  const areaIds = new Set(areas.map((area) => area.id));
  const tableIds = new Set(tables.map((table) => table.id));
  const stored = (ids: Set<string>, queue: readonly string[]) => [
    ...queue,
    ...[...ids].filter((id) => !isLocalId(id) && !queue.includes(id)),
  ];
  return {
    tables: draft.tables.filter((table) => !tableIds.has(table.id)),
    areas: draft.areas.filter((area) => !areaIds.has(area.id)),
    deletedTableIds: stored(tableIds, draft.deletedTableIds),
    deletedAreaIds: stored(areaIds, draft.deletedAreaIds),
    dirty: true,
  };
}
