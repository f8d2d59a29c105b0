import { isLocalId, type FloorArea, type FloorTable } from './floorPlanModel';
import type { FloorPlanDraft } from './draftRemoval';

// Writing the draft to the till: deletions of tables, then of areas, then the areas, then the
// tables; each group at once, each waiting for the one before. A group that fails stops the
// rest and leaves the draft as it is, except that what the till already took is remembered:
// a created object keeps the id the till gave it and a done deletion leaves its queue, so that
// saving again creates and deletes nothing twice.

export interface FloorPlanWriter {
  deleteTable(id: string): Promise<unknown>;
  deleteArea(id: string): Promise<unknown>;
  createArea(body: Record<string, unknown>): Promise<unknown>;
  updateArea(id: string, body: Record<string, unknown>): Promise<unknown>;
  createTable(body: Record<string, unknown>): Promise<unknown>;
  updateTableLayout(id: string, body: Record<string, unknown>): Promise<unknown>;
}

export function areaBody(area: FloorArea, locationId: string): Record<string, unknown> {
  return {
    locationId,
    floorName: area.floorName,
    name: area.name,
    layoutX: area.layoutX,
    layoutY: area.layoutY,
    layoutWidth: area.layoutWidth,
    layoutHeight: area.layoutHeight,
    color: area.color,
    isActive: area.isActive,
  };
}

// A stored table's layout goes without its location, which never changes.
export function tableBody(table: FloorTable, locationId: string | null): Record<string, unknown> {
  const layout = {
    name: table.name,
    capacity: table.capacity,
    floorName: table.floorName,
    areaName: table.areaName,
    layoutX: table.layoutX,
    layoutY: table.layoutY,
    layoutWidth: table.layoutWidth,
    layoutHeight: table.layoutHeight,
    rotation: table.rotation,
    shape: table.shape,
  };
  return locationId === null ? layout : { locationId, ...layout };
}

function answeredId(answer: unknown): string | null {
  if (answer === null || typeof answer !== 'object') return null;
  const record = answer as Record<string, unknown>;
  const inner = record.data !== null && typeof record.data === 'object' ? (record.data as Record<string, unknown>) : null;
  const id = record.id ?? inner?.id;
  return typeof id === 'string' && id !== '' ? id : null;
}

// Runs every step and waits for all of them; throws the first failure once all have ended.
async function group(steps: Array<() => Promise<void>>): Promise<void> {
  const results = await Promise.allSettled(steps.map((step) => step()));
  const failed = results.find((result): result is PromiseRejectedResult => result.status === 'rejected');
  if (failed) throw failed.reason;
}

// Writes `draft` and updates it in place with what the till took.
export async function saveDraft(draft: FloorPlanDraft, locationId: string, writer: FloorPlanWriter): Promise<void> {
  const dequeue = (queue: string[], id: string) => {
    const at = queue.indexOf(id);
    if (at >= 0) queue.splice(at, 1);
  };
  await group(
    [...draft.deletedTableIds].map((id) => async () => {
      await writer.deleteTable(id);
      dequeue(draft.deletedTableIds, id);
    }),
  );
  await group(
    [...draft.deletedAreaIds].map((id) => async () => {
      await writer.deleteArea(id);
      dequeue(draft.deletedAreaIds, id);
    }),
  );
  await group(
    draft.areas.map((area) => async () => {
      if (!isLocalId(area.id)) {
        await writer.updateArea(area.id, areaBody(area, locationId));
        return;
      }
      const id = answeredId(await writer.createArea(areaBody(area, locationId)));
      const at = draft.areas.findIndex((entry) => entry.id === area.id);
      if (id && at >= 0) draft.areas[at] = { ...draft.areas[at], id };
    }),
  );
  await group(
    draft.tables.map((table) => async () => {
      if (!isLocalId(table.id)) {
        await writer.updateTableLayout(table.id, tableBody(table, null));
        return;
      }
      const id = answeredId(await writer.createTable(tableBody(table, locationId)));
      const at = draft.tables.findIndex((entry) => entry.id === table.id);
      if (id && at >= 0) draft.tables[at] = { ...draft.tables[at], id };
    }),
  );
}
