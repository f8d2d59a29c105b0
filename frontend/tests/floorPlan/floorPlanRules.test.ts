import { describe, expect, it } from 'vitest';
import { planRemoval, removalQuestion, removeFromDraft, tablesInArea, type FloorPlanDraft } from '../../src/core/floorPlan/draftRemoval';
import {
  floorsOf,
  localId,
  nextFloorName,
  nextTableName,
  normalizeArea,
  normalizeOpenOrder,
  normalizeTable,
  normalizeTables,
  tableView,
  type FloorArea,
  type FloorTable,
  type OpenOrder,
} from '../../src/core/floorPlan/floorPlanModel';
import {
  areaOfTable,
  findRoom,
  fitTableIntoArea,
  freeTableSpot,
  NO_ROOM_FOR_AREA,
  normalizeRotation,
  overlaps,
  placeTable,
  snap,
} from '../../src/core/floorPlan/placement';

const table = (fields: Partial<FloorTable> = {}): FloorTable => ({
  ...normalizeTable({ id: 'tbl-1', name: 'T 1' }, 0)!,
  layoutX: 0,
  layoutY: 0,
  ...fields,
});
const area = (fields: Partial<FloorArea> = {}): FloorArea => ({
  ...normalizeArea({ id: 'area-1', name: 'Main dining' }, 0)!,
  layoutX: 10,
  layoutY: 10,
  layoutWidth: 30,
  layoutHeight: 20,
  ...fields,
});
const order = (fields: Partial<OpenOrder> = {}): OpenOrder => ({ ...normalizeOpenOrder({ id: 'ord-1' })!, ...fields });
const draftOf = (tables: FloorTable[], areas: FloorArea[] = []): FloorPlanDraft => ({
  tables,
  areas,
  deletedTableIds: [],
  deletedAreaIds: [],
  dirty: false,
});

describe('placement', () => {
  it.each([
    [2.9, 2],
    [5.2, 6],
    [-3, 0],
  ])('snaps %s to %s', (value, snapped) => expect(snap(value)).toBe(snapped));

  it('fits a dropped table one unit inside its area, with the area’s name and floor', () => {
    const into = area({ floorName: 'Terrace', name: 'Patio' });
    const fitted = fitTableIntoArea(table({ layoutWidth: 16, layoutHeight: 13, layoutX: 40, layoutY: 40 }), into);
    expect([fitted.layoutX, fitted.layoutY, fitted.floorName, fitted.areaName]).toEqual([23, 16, 'Terrace', 'Patio']);
    const low = fitTableIntoArea(table({ layoutWidth: 16, layoutHeight: 13, layoutX: 4, layoutY: 4 }), into);
    expect([low.layoutX, low.layoutY]).toEqual([11, 11]);
  });

  it('counts an overlap only past half a unit on both axes', () => {
    const left = { layoutX: 0, layoutY: 0, layoutWidth: 10, layoutHeight: 10 };
    expect(overlaps(left, { layoutX: 9.5, layoutY: 9.5, layoutWidth: 10, layoutHeight: 10 })).toBe(false);
    expect(overlaps(left, { layoutX: 9.4, layoutY: 9.4, layoutWidth: 10, layoutHeight: 10 })).toBe(true);
    expect(overlaps(left, { layoutX: 9.4, layoutY: 9.5, layoutWidth: 10, layoutHeight: 10 })).toBe(false);
  });

  it('finds a table’s area by its centre, else by the largest overlap, on its own floor only', () => {
    const west = area({ id: 'w', name: 'West', layoutX: 0, layoutY: 0, layoutWidth: 20, layoutHeight: 20 });
    const east = area({ id: 'e', name: 'East', layoutX: 30, layoutY: 0, layoutWidth: 20, layoutHeight: 20 });
    const upstairs = area({ id: 'u', name: 'Up', floorName: 'Floor 2', layoutX: 0, layoutY: 0, layoutWidth: 60, layoutHeight: 60 });
    const areas = [upstairs, west, east];
    expect(areaOfTable(table({ layoutX: 28, layoutY: 2, layoutWidth: 8, layoutHeight: 8 }), areas)?.id).toBe('e');
    // Centres (22, 6) and (27, 6) lie in neither: the larger overlap decides.
    expect(areaOfTable(table({ layoutX: 18, layoutY: 2, layoutWidth: 8, layoutHeight: 8 }), areas)?.id).toBe('w');
    expect(areaOfTable(table({ layoutX: 21, layoutY: 2, layoutWidth: 12, layoutHeight: 8 }), areas)?.id).toBe('e');
    expect(areaOfTable(table({ layoutX: 80, layoutY: 80 }), areas)).toBeNull();
    expect(areaOfTable(table({ layoutX: 2, layoutY: 2, floorName: 'Floor 2' }), areas)?.id).toBe('u');
  });

  it('leaves a table dropped outside every area where it fell, snapped', () => {
    const placed = placeTable(table({ layoutX: 71.3, layoutY: 80.9 }), [area()]);
    expect([placed.layoutX, placed.layoutY, placed.areaName]).toEqual([72, 80, 'Main dining']);
  });

  it('moves a new area right in 6-unit steps past an occupied spot, and gives up on a full floor', () => {
    const occupied = { layoutX: 8, layoutY: 8, layoutWidth: 34, layoutHeight: 26 };
    expect(findRoom({ layoutX: 8, layoutY: 8, layoutWidth: 34, layoutHeight: 26 }, [occupied])).toEqual({ layoutX: 44, layoutY: 8 });
    expect(findRoom({ layoutX: 8, layoutY: 8, layoutWidth: 34, layoutHeight: 26 }, [])).toEqual({ layoutX: 8, layoutY: 8 });
    // A floor so large no scan can cover it: no room, and no frozen page.
    const full = { layoutX: 0, layoutY: 0, layoutWidth: 1e9, layoutHeight: 1e9 };
    expect(findRoom({ layoutX: 8, layoutY: 8, layoutWidth: 34, layoutHeight: 26 }, [full])).toBeNull();
    expect(NO_ROOM_FOR_AREA).toBe('No open space is available for a new area on this floor.');
  });

  it.each([
    [190, -170],
    [-185, 175],
    [180, -180],
    [44.6, 45],
    [725, 5],
  ])('turns %s degrees into %s', (degrees, normal) => expect(normalizeRotation(degrees)).toBe(normal));
});

describe('normalisers', () => {
  it('spreads tables without a position and names them from their id', () => {
    const tables = normalizeTables([1, 2, 3, 4, 5, 6].map((n) => ({ id: `abcd123${n}`, name: '  ' })));
    expect([tables[5].layoutX, tables[5].layoutY]).toEqual([28, 34]);
    expect(tables[0].name).toBe('Table abcd');
    expect(normalizeTables([{ name: 'no id' }, { id: 7 }, { id: 'x' }]).map((entry) => entry.id)).toEqual(['x']);
  });

  it.each([
    ['Bar 2', 'Bar'],
    ['Patio', 'Outdoor'],
    ['Garden corner', 'Outdoor'],
    ['Family booth', 'Private dining'],
    ['T9', 'Main dining'],
  ])('puts a table named %s in %s', (name, areaName) => expect(normalizeTable({ id: 'a', name }, 0)!.areaName).toBe(areaName));

  it('keeps sizes, shapes, rotation and status within their ranges', () => {
    const round = normalizeTable({ id: 'r', shape: 'round', layoutWidth: 20 }, 0)!;
    expect([round.layoutWidth, round.layoutHeight]).toEqual([20, 20]);
    const odd = normalizeTable({ id: 'o', shape: 'oval', layoutWidth: 50, layoutHeight: 2, rotation: 400, capacity: 0, layoutX: -5 }, 0)!;
    expect([odd.shape, odd.layoutWidth, odd.layoutHeight, odd.rotation, odd.capacity, odd.layoutX]).toEqual(['rectangle', 40, 8, 180, 1, 0]);
    expect(['seated', 'occupied', 'reserved', 'dirty', 'cleaning', 'free', 3, 9].map((status) => normalizeTable({ id: 's', status }, 0)!.status)).toEqual([
      2, 2, 3, 4, 4, 1, 3, 1,
    ]);
    expect(normalizeTable({ id: 'n', layoutX: Number.NaN }, 1)!.layoutX).toBe(28);
    expect(normalizeTable({ id: 'i', isActive: 0 }, 0)!.isActive).toBe(true);
  });

  it('reads areas and open orders with their defaults', () => {
    expect(normalizeArea({ id: 'a' }, 3)).toMatchObject({ name: 'Area 4', layoutX: 47, layoutY: 40, layoutWidth: 36, layoutHeight: 28, color: 'slate', floorName: 'Main floor' });
    expect(normalizeOpenOrder({ id: '0123456789', total: '12.5' })).toMatchObject({ receiptNumber: '01234567', totalAmount: 12.5 });
    expect(normalizeOpenOrder({ id: 'x', totalAmount: 'Infinity' })!.totalAmount).toBe(0);
  });
});

describe('the derived table view', () => {
  const now = Date.parse('2026-01-01T12:00:00Z');

  it('takes the order the table names before one seated at it, and shows it occupied', () => {
    const named = order({ id: 'named', createdAt: '2026-01-01T11:14:30Z' });
    const seated = order({ id: 'seated', diningTableId: 'tbl-1' });
    const view = tableView(table({ status: 1, currentOrderId: 'named' }), [seated, named], now);
    expect([view.order?.id, view.table.status, view.minutes]).toEqual(['named', 2, 45]);
    const bySeat = tableView(table({ status: 1 }), [seated], now);
    expect([bySeat.order?.id, bySeat.table.status, bySeat.table.currentOrderId]).toEqual(['seated', 2, 'seated']);
  });

  it('never counts negative minutes', () => {
    const view = tableView(table(), [order({ diningTableId: 'tbl-1', createdAt: '2026-01-01T12:30:00Z' })], now);
    expect(view.minutes).toBe(0);
    expect(tableView(table({ status: 3 }), [], now).table.status).toBe(3);
  });
});

describe('names and floors', () => {
  it('takes the first free number', () => {
    expect(nextFloorName(['floor 1'])).toBe('Floor 2');
    expect(nextFloorName(['Main floor'])).toBe('Floor 2');
    expect(nextFloorName(['Main floor', 'floor 3'])).toBe('Floor 4');
    expect(nextTableName([table({ name: 'T 1' }), table({ name: 'T 3' })])).toBe('T 2');
  });

  it('lists floors in first-seen order, never none', () => {
    expect(floorsOf([], [])).toEqual(['Main floor']);
    expect(floorsOf([area({ floorName: 'Upper' })], [table({ floorName: 'Main floor' }), table({ floorName: 'Upper' })], ['Floor 2'])).toEqual([
      'Upper',
      'Main floor',
      'Floor 2',
    ]);
  });

  it('marks drafted objects with a local id', () => {
    expect(localId('table', 1700000000000)).toMatch(/^local-floor-plan:table:1700000000000:[0-9a-z]{8}$/);
  });
});

describe('deleting', () => {
  const dining = area({ id: 'stored-area', layoutX: 0, layoutY: 0, layoutWidth: 40, layoutHeight: 40 });
  const byName = table({ id: 'by-name', name: 'T 1', layoutX: 100, layoutY: 100 });
  const byCentre = table({ id: 'by-centre', name: 'T 2', areaName: 'Bar', layoutX: 10, layoutY: 10 });
  const byOverlap = table({ id: 'by-overlap', name: 'T 3', areaName: 'Bar', layoutX: 36, layoutY: 36 });
  const elsewhere = table({ id: 'local-floor-plan:table:1:a', name: 'T 4', areaName: 'Bar', layoutX: 100, layoutY: 100 });
  const upstairs = table({ id: 'up', name: 'T 5', floorName: 'Floor 2', layoutX: 10, layoutY: 10 });

  it('takes the tables of an area by name, overlap or centre, on its floor only', () => {
    expect(tablesInArea(dining, [byName, byCentre, byOverlap, elsewhere, upstairs]).map((entry) => entry.id)).toEqual([
      'by-name',
      'by-centre',
      'by-overlap',
    ]);
  });

  it('refuses the whole selection when a table in it holds a check', () => {
    const draft = draftOf([byName, byCentre, { ...byOverlap, currentOrderId: 'o-9' }], [dining]);
    expect(planRemoval(draft, ['stored-area'], [], [])).toEqual({
      ok: false,
      message: 'Move or settle open checks before removing: T 3.',
    });
    const seated = planRemoval(draftOf([byName, byCentre], [dining]), [], ['by-name', 'by-centre'], [order({ diningTableId: 'by-centre' })]);
    expect(seated).toEqual({ ok: false, message: 'Move or settle open checks before removing: T 2.' });
  });

  it('asks with the counts it removes', () => {
    expect(removalQuestion(1, 2)).toBe('Remove 1 area(s) and 2 table(s) from this draft floor plan? Changes are applied when you save.');
    expect(removalQuestion(0, 1)).toBe('Remove 1 table(s) from this draft floor plan? Changes are applied when you save.');
    expect(removalQuestion(2, 0)).toBe('Remove 2 area(s) from this draft floor plan? Changes are applied when you save.');
  });

  it('queues stored objects and lets drafted ones vanish', () => {
    const draft = removeFromDraft(draftOf([byName, elsewhere], [dining]), [dining], [byName, elsewhere]);
    expect(draft).toMatchObject({ tables: [], areas: [], deletedTableIds: ['by-name'], deletedAreaIds: ['stored-area'], dirty: true });
  });
});

describe('a new table', () => {
  const room = area({ layoutX: 10, layoutY: 10, layoutWidth: 60, layoutHeight: 20 });
  const at = (id: string, x: number, y: number, fields: Partial<FloorTable> = {}) =>
    table({ id, layoutX: x, layoutY: y, layoutWidth: 16, layoutHeight: 13, floorName: room.floorName, ...fields });

  it('goes where no other table of its floor lies, inside its area', () => {
    const first = at('t1', 11, 11);
    const second = freeTableSpot(at('t2', 11, 11), [first], room);
    expect(overlaps(second, first)).toBe(false);
    expect(second.layoutX + second.layoutWidth).toBeLessThanOrEqual(room.layoutX + room.layoutWidth - 1);
    expect(second.layoutY).toBeGreaterThanOrEqual(room.layoutY + 1);
    const third = freeTableSpot(at('t3', 11, 11), [first, second], room);
    for (const other of [first, second]) expect(overlaps(third, other)).toBe(false);
  });

  it('keeps its place when that is free, or when tables of other floors or removed ones lie there', () => {
    const asked = at('t2', 11, 11);
    expect(freeTableSpot(asked, [at('t1', 30, 11)], room)).toEqual(asked);
    expect(freeTableSpot(asked, [at('t1', 11, 11, { floorName: 'Upstairs' }), at('t3', 11, 11, { isActive: false })], room)).toEqual(asked);
  });

  it('keeps the asked place in a full area, and finds room on the open floor outside any area', () => {
    const small = area({ layoutX: 0, layoutY: 0, layoutWidth: 18, layoutHeight: 15 });
    const full = at('t1', 1, 1);
    expect(freeTableSpot(at('t2', 1, 1), [full], small)).toMatchObject({ layoutX: 1, layoutY: 1 });
    const open = freeTableSpot(at('t2', 1, 1), [full], null);
    expect(overlaps(open, full)).toBe(false);
  });
});
