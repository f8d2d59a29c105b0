import type { FloorArea, FloorTable } from './floorPlanModel';

// Where tables and areas may go on a floor, in grid units.

export interface Rect {
  layoutX: number;
  layoutY: number;
  layoutWidth: number;
  layoutHeight: number;
}

export const NO_ROOM_FOR_AREA = 'No open space is available for a new area on this floor.';
export const NO_ROOM_FOR_DEFAULT_AREA = 'No open space is available for a default area on this floor.';
export const AREAS_CANNOT_OVERLAP = 'Areas cannot overlap. Move or resize the area into open space.';

// Positions land on even units and never left of or above the canvas.
export function snap(value: number): number {
  return Math.max(0, Math.round(value / 2) * 2);
}

function interiorOverlap(a: Rect, b: Rect): [number, number] {
  const x = Math.min(a.layoutX + a.layoutWidth, b.layoutX + b.layoutWidth) - Math.max(a.layoutX, b.layoutX);
  const y = Math.min(a.layoutY + a.layoutHeight, b.layoutY + b.layoutHeight) - Math.max(a.layoutY, b.layoutY);
  return [x, y];
}

// Edges that merely touch, or cross by half a unit, are not an overlap.
export function overlaps(a: Rect, b: Rect): boolean {
  const [x, y] = interiorOverlap(a, b);
  return x > 0.5 && y > 0.5;
}

export function containsPoint(rect: Rect, x: number, y: number): boolean {
  return x >= rect.layoutX && x <= rect.layoutX + rect.layoutWidth && y >= rect.layoutY && y <= rect.layoutY + rect.layoutHeight;
}

export function centreOf(rect: Rect): [number, number] {
  return [rect.layoutX + rect.layoutWidth / 2, rect.layoutY + rect.layoutHeight / 2];
}

// The active area of the table's floor that holds its centre, else the one it overlaps most.
export function areaOfTable(table: FloorTable, areas: readonly FloorArea[]): FloorArea | null {
  const floor = areas.filter((area) => area.isActive && area.floorName === table.floorName);
  const [cx, cy] = centreOf(table);
  const holding = floor.find((area) => containsPoint(area, cx, cy));
  if (holding) return holding;
  let best: FloorArea | null = null;
  let bestShare = 0;
  for (const area of floor) {
    const [x, y] = interiorOverlap(area, table);
    const share = x > 0 && y > 0 ? x * y : 0;
    if (share > bestShare) {
      best = area;
      bestShare = share;
    }
  }
  return best;
}

// The table snapped, kept one unit inside the area, and given the area's floor and name.
export function fitTableIntoArea(table: FloorTable, area: FloorArea): FloorTable {
  const maxX = Math.max(area.layoutX + 1, area.layoutX + area.layoutWidth - table.layoutWidth - 1);
  const maxY = Math.max(area.layoutY + 1, area.layoutY + area.layoutHeight - table.layoutHeight - 1);
  return {
    ...table,
    layoutX: Math.min(maxX, Math.max(area.layoutX + 1, snap(table.layoutX))),
    layoutY: Math.min(maxY, Math.max(area.layoutY + 1, snap(table.layoutY))),
    floorName: area.floorName,
    areaName: area.name,
  };
}

// After a drop: into the table's area when it has one, else only snapped.
export function placeTable(table: FloorTable, areas: readonly FloorArea[]): FloorTable {
  const area = areaOfTable(table, areas);
  return area ? fitTableIntoArea(table, area) : { ...table, layoutX: snap(table.layoutX), layoutY: snap(table.layoutY) };
}

// Whether `area` would overlap another active area of its floor.
export function overlapsOtherArea(area: FloorArea, areas: readonly FloorArea[]): boolean {
  return areas.some(
    (other) => other.id !== area.id && other.isActive && other.floorName === area.floorName && overlaps(area, other),
  );
}

const STEP = 6;
// A scan never looks at more spots than this: sizes no floor has (an unreadable record) must
// not freeze the page.
const MAX_SPOTS = 250_000;

// The first spot, row by row in steps of 6 units from the requested position (then from the
// corner), where `rect` overlaps none of `others`; null when there is none.
export function findRoom(rect: Rect, others: readonly Rect[]): { layoutX: number; layoutY: number } | null {
  const right = Math.max(120, ...others.map((other) => other.layoutX + other.layoutWidth));
  const bottom = Math.max(90, ...others.map((other) => other.layoutY + other.layoutHeight));
  const xLimit = Math.max(rect.layoutX + 240, right + rect.layoutWidth + 24);
  const yLimit = Math.max(rect.layoutY + 180, bottom + rect.layoutHeight + 24);
  if (![xLimit, yLimit, rect.layoutX, rect.layoutY].every(Number.isFinite)) return null;
  for (const [startX, startY] of [[rect.layoutX, rect.layoutY], [0, 0]]) {
    let spots = 0;
    for (let y = startY; y <= yLimit; y += STEP) {
      for (let x = startX; x <= xLimit; x += STEP) {
        if (++spots > MAX_SPOTS) return null;
        const candidate = { ...rect, layoutX: x, layoutY: y };
        if (!others.some((other) => overlaps(candidate, other))) return { layoutX: x, layoutY: y };
      }
    }
  }
  return null;
}

// A new table where no other table of its floor lies: where it was asked for when that is free,
// else the first free spot row by row inside its area (one unit in from the edges), else, outside
// any area, the first free spot of the floor. A full area keeps the asked place.
export function freeTableSpot(table: FloorTable, others: readonly FloorTable[], area: FloorArea | null): FloorTable {
  const floor = others.filter((other) => other.isActive && other.floorName === table.floorName && other.id !== table.id);
  const free = (candidate: Rect) => !floor.some((other) => overlaps(candidate, other));
  if (free(table)) return table;
  if (!area) {
    const room = findRoom(table, floor);
    return room ? { ...table, ...room } : table;
  }
  const right = area.layoutX + area.layoutWidth - table.layoutWidth - 1;
  const bottom = area.layoutY + area.layoutHeight - table.layoutHeight - 1;
  for (let y = snap(area.layoutY + 1); y <= bottom; y += 2) {
    for (let x = snap(area.layoutX + 1); x <= right; x += 2) {
      const candidate = { ...table, layoutX: x, layoutY: y };
      if (free(candidate)) return candidate;
    }
  }
  return table;
}

// Degrees into −180..180, whole: turning past 180 continues from −180.
export function normalizeRotation(degrees: number): number {
  if (!Number.isFinite(degrees)) return 0;
  const wrapped = ((((degrees + 180) % 360) + 360) % 360) - 180;
  return Math.round(wrapped) === 180 ? -180 : Math.round(wrapped);
}

// The canvas in units: the shown items plus a margin, never smaller than 120 × 90.
export function canvasUnits(items: readonly Rect[]): { width: number; height: number } {
  const width = Math.max(120, ...items.map((item) => item.layoutX + item.layoutWidth + 24));
  const height = Math.max(90, ...items.map((item) => item.layoutY + item.layoutHeight + 24));
  return { width, height };
}
