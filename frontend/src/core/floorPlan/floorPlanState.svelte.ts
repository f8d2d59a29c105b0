import type { FloorPlanApi } from '../api/resources/floorPlan';
import { screenMessage } from '../api/errorMessages';
import type { Dialogs } from '../dialogs/dialogService.svelte';
import {
  planFloorRemoval,
  planRemoval,
  removalQuestion,
  removeFromDraft,
  floorQuestion,
  type FloorPlanDraft,
} from './draftRemoval';
import {
  DEFAULT_AREA,
  DEFAULT_FLOOR,
  floorsOf,
  localId,
  nextAreaName,
  nextFloorName,
  nextTableName,
  normalizeAreas,
  normalizeOpenOrders,
  normalizeTable,
  normalizeTables,
  STATUS_AVAILABLE,
  STATUS_OCCUPIED,
  tableView,
  type FloorArea,
  type FloorTable,
  type OpenOrder,
  type TableView,
} from './floorPlanModel';
import {
  LOAD_FAILED,
  MERGE_FAILED,
  MOVE_FAILED,
  saveFailureMessage,
  STATUS_FAILED,
  tableServiceMessage,
} from './floorPlanTexts';
import {
  AREAS_CANNOT_OVERLAP,
  areaOfTable,
  containsPoint,
  findRoom,
  fitTableIntoArea,
  freeTableSpot,
  NO_ROOM_FOR_AREA,
  NO_ROOM_FOR_DEFAULT_AREA,
  overlapsOtherArea,
  placeTable,
  snap,
  type Rect,
} from './placement';
import { saveDraft } from './savePlan';

export interface FloorPlanDeps {
  api: FloorPlanApi;
  dialogs: Pick<Dialogs, 'alert' | 'confirm' | 'prompt'>;
  // Marks a table or area the page has just placed.
  highlight: (id: string) => void;
  now: () => number;
  // Tells the page's other screens (the order pad) that the saved tables changed.
  tablesChanged?: () => void;
}

interface CachedPlan {
  tables: FloorTable[];
  areas: FloorArea[];
  orders: OpenOrder[];
}

// The last plan of each location and register, for the life of the page.
const planCache = new Map<string, CachedPlan>();

export function planCacheKey(locationId: string, registerId: string): string {
  return `${locationId}:${registerId || 'all'}`;
}

export function clearPlanCache(): void {
  planCache.clear();
}

const emptyDraft = (): FloorPlanDraft => ({ tables: [], areas: [], deletedTableIds: [], deletedAreaIds: [], dirty: false });

export interface Figures {
  floors: number;
  areas: number;
  tables: number;
  seats: number;
  available: number;
  openChecks: number;
}

// The floor plan of one location: the loaded plan, the draft being edited, what is selected and
// shown, and the writes. Every edit changes the draft only; saving writes it.
export class FloorPlanState {
  locationId = $state('');
  registerId = $state('');
  draft = $state<FloorPlanDraft>(emptyDraft());
  orders = $state.raw<OpenOrder[]>([]);
  addedFloors = $state<string[]>([]);
  currentFloor = $state(DEFAULT_FLOOR);
  // '' shows every area.
  areaFilter = $state('');
  // 0 shows every status.
  statusFilter = $state(0);
  search = $state('');
  selectedAreaIds = $state<string[]>([]);
  selectedTableIds = $state<string[]>([]);
  loading = $state(false);
  saving = $state(false);
  // A status change, move or merge is running.
  servicing = $state(false);
  error = $state('');
  clock = $state(0);
  readonly #deps: FloorPlanDeps;
  #generation = 0;

  constructor(deps: FloorPlanDeps) {
    this.#deps = deps;
    this.clock = deps.now();
  }

  get blocked(): boolean {
    return this.saving || this.servicing;
  }

  get floors(): string[] {
    return floorsOf(this.draft.areas, this.draft.tables, this.addedFloors);
  }

  get views(): TableView[] {
    return this.draft.tables.map((table) => tableView(table, this.orders, this.clock));
  }

  viewOf(id: string): TableView | undefined {
    return this.views.find((view) => view.table.id === id);
  }

  get floorAreas(): FloorArea[] {
    return this.draft.areas.filter((area) => area.isActive && area.floorName === this.currentFloor);
  }

  get areaNames(): string[] {
    const names = new Set<string>(this.floorAreas.map((area) => area.name));
    for (const table of this.draft.tables) if (table.floorName === this.currentFloor) names.add(table.areaName);
    return [...names].filter((name) => name !== '').sort((a, b) => a.localeCompare(b));
  }

  get shownAreas(): FloorArea[] {
    return this.floorAreas;
  }

  get shownViews(): TableView[] {
    const query = this.search.trim().toLowerCase();
    return this.views.filter(({ table, order }) => {
      if (table.floorName !== this.currentFloor) return false;
      if (this.areaFilter !== '' && table.areaName !== this.areaFilter) return false;
      if (this.statusFilter !== 0 && table.status !== this.statusFilter) return false;
      if (query === '') return true;
      return [table.name, table.areaName, order?.receiptNumber ?? ''].some((value) => value.toLowerCase().includes(query));
    });
  }

  get figures(): Figures {
    const views = this.views;
    return {
      floors: this.floors.length,
      areas: this.floorAreas.length,
      tables: views.length,
      seats: views.reduce((sum, view) => sum + view.table.capacity, 0),
      available: views.filter((view) => view.table.status === STATUS_AVAILABLE).length,
      openChecks: views.reduce((sum, view) => sum + (view.order?.totalAmount ?? 0), 0),
    };
  }

  // The item the details panel shows: the first selected area, else the first selected table.
  get shownItem(): { kind: 'area'; area: FloorArea } | { kind: 'table'; view: TableView } | null {
    const area = this.draft.areas.find((entry) => entry.id === this.selectedAreaIds[0]);
    if (area) return { kind: 'area', area };
    const view = this.views.find((entry) => entry.table.id === this.selectedTableIds[0]);
    return view ? { kind: 'table', view } : null;
  }

  get selectionCount(): number {
    return this.selectedAreaIds.length + this.selectedTableIds.length;
  }

  tick(): void {
    this.clock = this.#deps.now();
  }

  // Shows the cached plan of this location and register at once, then reads it again.
  async open(locationId: string, registerId: string): Promise<void> {
    this.locationId = locationId;
    this.registerId = registerId;
    this.addedFloors = [];
    this.clearSelection();
    this.areaFilter = '';
    const cached = planCache.get(planCacheKey(locationId, registerId));
    this.#replace(cached ?? { tables: [], areas: [], orders: [] });
    if (locationId) await this.load();
  }

  #replace(plan: CachedPlan): void {
    this.draft = { tables: plan.tables.map((table) => ({ ...table })), areas: plan.areas.map((area) => ({ ...area })), deletedTableIds: [], deletedAreaIds: [], dirty: false };
    this.orders = plan.orders;
    if (!this.floors.includes(this.currentFloor)) this.currentFloor = this.floors[0];
    if (this.areaFilter !== '' && !this.areaNames.includes(this.areaFilter)) this.areaFilter = '';
  }

  async load(): Promise<boolean> {
    const { locationId, registerId } = this;
    if (!locationId) return false;
    const generation = ++this.#generation;
    this.loading = true;
    try {
      const api = this.#deps.api;
      const [tables, areas, orders] = await Promise.all([
        api.tables(locationId),
        api.areas(locationId),
        registerId ? api.openOrders(registerId) : Promise.resolve([]),
      ]);
      if (generation !== this.#generation) return false;
      const plan = { tables: normalizeTables(tables), areas: normalizeAreas(areas), orders: normalizeOpenOrders(orders) };
      planCache.set(planCacheKey(locationId, registerId), plan);
      this.#replace(plan);
      this.tick();
      this.error = '';
      return true;
    } catch (error) {
      if (generation === this.#generation) this.error = screenMessage(error, LOAD_FAILED);
      return false;
    } finally {
      if (generation === this.#generation) this.loading = false;
    }
  }

  setFloor(floor: string): void {
    this.currentFloor = floor;
    this.clearSelection();
    this.areaFilter = '';
  }

  setAreaFilter(name: string): void {
    this.areaFilter = name;
  }

  clearSelection(): void {
    this.selectedAreaIds = [];
    this.selectedTableIds = [];
  }

  select(kind: 'area' | 'table', id: string): void {
    this.selectedAreaIds = kind === 'area' ? [id] : [];
    this.selectedTableIds = kind === 'table' ? [id] : [];
  }

  selectMany(areaIds: string[], tableIds: string[]): void {
    this.selectedAreaIds = areaIds;
    this.selectedTableIds = tableIds;
  }

  selectAllShown(): void {
    this.selectMany(this.shownAreas.map((area) => area.id), this.shownViews.map((view) => view.table.id));
  }

  isSelected(id: string): boolean {
    return this.selectedAreaIds.includes(id) || this.selectedTableIds.includes(id);
  }

  #touch(): void {
    this.draft.dirty = true;
  }

  table(id: string): FloorTable | undefined {
    return this.draft.tables.find((table) => table.id === id);
  }

  area(id: string): FloorArea | undefined {
    return this.draft.areas.find((area) => area.id === id);
  }

  #setTable(next: FloorTable): void {
    const at = this.draft.tables.findIndex((table) => table.id === next.id);
    if (at >= 0) this.draft.tables[at] = next;
    this.#touch();
  }

  #setArea(next: FloorArea): void {
    const at = this.draft.areas.findIndex((area) => area.id === next.id);
    if (at >= 0) this.draft.areas[at] = next;
    this.#touch();
  }

  #newArea(name: string, rect: Rect): FloorArea {
    return { id: localId('area', this.#deps.now()), locationId: this.locationId, floorName: this.currentFloor, name, color: 'slate', isActive: true, ...rect };
  }

  // An area placed by the room search, or the failure text when the floor has no room.
  #placeArea(name: string, rect: Rect, noRoom: string): FloorArea | null {
    const spot = findRoom(rect, this.floorAreas);
    if (!spot) {
      this.error = noRoom;
      return null;
    }
    const area = this.#newArea(name, { ...rect, ...spot });
    this.draft.areas.push(area);
    this.#touch();
    return area;
  }

  addFloor(): void {
    if (this.blocked) return;
    const floor = nextFloorName(this.floors);
    this.addedFloors = [...this.addedFloors, floor];
    this.setFloor(floor);
    if (this.floorAreas.length === 0) {
      this.#placeArea(DEFAULT_AREA, { layoutX: 6, layoutY: 6, layoutWidth: 88, layoutHeight: 84 }, NO_ROOM_FOR_DEFAULT_AREA);
    }
    this.#touch();
  }

  addArea(requestedName: string): FloorArea | null {
    if (this.blocked) return null;
    const areas = this.floorAreas;
    const name = requestedName.trim() || nextAreaName(areas);
    const area = this.#placeArea(name, { layoutX: 8, layoutY: 8 + 8 * areas.length, layoutWidth: 34, layoutHeight: 26 }, NO_ROOM_FOR_AREA);
    if (area) {
      this.select('area', area.id);
      this.areaFilter = area.name;
      this.#deps.highlight(area.id);
    }
    return area;
  }

  defineAreaAt(x: number, y: number): FloorArea | null {
    if (this.blocked) return null;
    const area = this.#placeArea(nextAreaName(this.floorAreas), { layoutX: snap(x), layoutY: snap(y), layoutWidth: 24, layoutHeight: 22 }, NO_ROOM_FOR_AREA);
    if (area) this.select('area', area.id);
    return area;
  }

  // The topmost active area of the floor under a point.
  areaAt(x: number, y: number): FloorArea | null {
    const holding = this.floorAreas.filter((area) => containsPoint(area, x, y));
    return holding[holding.length - 1] ?? null;
  }

  #newTable(position: { layoutX: number; layoutY: number }, area: FloorArea | null, from?: FloorTable): FloorTable {
    let table: FloorTable = {
      id: localId('table', this.#deps.now()),
      locationId: this.locationId,
      name: nextTableName(this.draft.tables),
      capacity: from?.capacity ?? 4,
      floorName: this.currentFloor,
      areaName: area?.name ?? (this.areaFilter || DEFAULT_AREA),
      layoutWidth: from?.layoutWidth ?? 16,
      layoutHeight: from?.layoutHeight ?? 13,
      rotation: from?.rotation ?? 0,
      shape: from?.shape ?? 'rectangle',
      status: STATUS_AVAILABLE,
      currentOrderId: null,
      isActive: true,
      ...position,
    };
    if (area) table = fitTableIntoArea(table, area);
    table = freeTableSpot(table, this.draft.tables, area);
    this.draft.tables.push(table);
    this.#touch();
    this.select('table', table.id);
    this.#deps.highlight(table.id);
    return table;
  }

  // The toolbar's table: in the chosen area (else the floor's first), spread by how many show.
  addTable(): FloorTable | null {
    if (this.blocked) return null;
    const area = this.floorAreas.find((entry) => entry.name === this.areaFilter) ?? this.floorAreas[0] ?? null;
    const k = this.shownViews.length;
    const base = area ? { x: area.layoutX + 4, y: area.layoutY + 6 } : { x: 10, y: 12 };
    return this.#newTable({ layoutX: base.x + (k % 4) * 12, layoutY: base.y + Math.floor(k / 4) * 12 }, area);
  }

  addTableAt(x: number, y: number): FloorTable | null {
    if (this.blocked) return null;
    return this.#newTable({ layoutX: snap(x), layoutY: snap(y) }, this.areaAt(x, y));
  }

  addTableInArea(areaId: string): FloorTable | null {
    const area = this.area(areaId);
    if (this.blocked || !area) return null;
    return this.#newTable({ layoutX: area.layoutX + 4, layoutY: area.layoutY + 6 }, area);
  }

  duplicateTable(id: string): FloorTable | null {
    const source = this.table(id);
    if (this.blocked || !source) return null;
    const area = this.floorAreas.find((entry) => entry.name === source.areaName) ?? null;
    const copy = this.#newTable({ layoutX: source.layoutX + 4, layoutY: source.layoutY + 4 }, area, source);
    if (!area) this.#setTable({ ...copy, areaName: source.areaName });
    return copy;
  }

  // Details panel edits: an emptied name keeps the old one.
  editTable(id: string, patch: Partial<Pick<FloorTable, 'name' | 'capacity' | 'shape'>>): void {
    const table = this.table(id);
    if (this.blocked || !table) return;
    const next = { ...table, ...patch };
    if (patch.name !== undefined) next.name = patch.name.trim() || table.name;
    if (patch.capacity !== undefined) {
      const capacity = Math.round(Number(patch.capacity));
      next.capacity = Number.isFinite(capacity) && capacity >= 1 && capacity <= 100 ? capacity : 1;
    }
    this.#setTable(next);
  }

  editArea(id: string, patch: { name?: string; floorName?: string }): void {
    const area = this.area(id);
    if (this.blocked || !area) return;
    const next = { ...area };
    if (patch.name !== undefined) next.name = patch.name.trim() || area.name;
    if (patch.floorName !== undefined) next.floorName = patch.floorName.trim() || DEFAULT_FLOOR;
    if (overlapsOtherArea(next, this.draft.areas)) {
      this.error = AREAS_CANNOT_OVERLAP;
      return;
    }
    this.#renameTablesOf(area, next);
    this.#setArea(next);
    if (next.floorName !== area.floorName && !this.floors.includes(next.floorName)) this.addedFloors = [...this.addedFloors, next.floorName];
  }

  // The tables that sat in an area by its name follow it when it is renamed or moved to a floor.
  #renameTablesOf(before: FloorArea, after: FloorArea): void {
    if (before.name === after.name && before.floorName === after.floorName) return;
    this.draft.tables = this.draft.tables.map((table) =>
      table.floorName === before.floorName && table.areaName === before.name
        ? { ...table, areaName: after.name, floorName: after.floorName }
        : table,
    );
  }

  async renameArea(id: string): Promise<void> {
    const area = this.area(id);
    if (this.blocked || !area) return;
    const answer = await this.#deps.dialogs.prompt('Rename seating area', area.name, { title: 'Rename area' });
    const name = answer?.trim() ?? '';
    if (name === '' || name === area.name) return;
    this.editArea(id, { name });
  }

  // A table while dragged: never above or left of the canvas, its area following it.
  dragTable(id: string, layoutX: number, layoutY: number): void {
    const table = this.table(id);
    if (this.blocked || !table) return;
    const moved = { ...table, layoutX: Math.max(0, layoutX), layoutY: Math.max(0, layoutY) };
    const area = areaOfTable(moved, this.draft.areas);
    this.#setTable(area ? { ...moved, areaName: area.name } : moved);
  }

  resizeTable(id: string, rect: Rect): void {
    const table = this.table(id);
    if (this.blocked || !table) return;
    this.#setTable({
      ...table,
      layoutX: Math.max(0, rect.layoutX),
      layoutY: Math.max(0, rect.layoutY),
      layoutWidth: Math.max(8, rect.layoutWidth),
      layoutHeight: Math.max(8, rect.layoutHeight),
    });
  }

  // After a drag or resize: into its area, else snapped; then marked.
  dropTable(id: string): void {
    const table = this.table(id);
    if (!table) return;
    this.#setTable(placeTable(table, this.draft.areas));
    this.#deps.highlight(id);
  }

  rotateTable(id: string, rotation: number): void {
    const table = this.table(id);
    if (this.blocked || !table) return;
    this.#setTable({ ...table, rotation });
  }

  // An area moves or resizes only into open space; anything else is ignored.
  moveArea(id: string, rect: Rect): boolean {
    const area = this.area(id);
    if (this.blocked || !area) return false;
    const next = { ...area, ...rect };
    if (next.layoutX < 0 || next.layoutY < 0 || next.layoutWidth < 8 || next.layoutHeight < 8) return false;
    if (overlapsOtherArea(next, this.draft.areas)) return false;
    this.#setArea(next);
    return true;
  }

  // Deletes the selection (or the given items); `ask` confirms first.
  async remove(areaIds: string[], tableIds: string[], ask: boolean): Promise<boolean> {
    if (this.blocked || areaIds.length + tableIds.length === 0) return false;
    const removal = planRemoval(this.draft, areaIds, tableIds, this.orders);
    if (!removal.ok) {
      this.error = removal.message;
      return false;
    }
    if (ask) {
      const question = removalQuestion(removal.areas.length, removal.tables.length);
      if (!(await this.#deps.dialogs.confirm(question, { title: 'Delete selected items', tone: 'danger' }))) return false;
    }
    this.draft = removeFromDraft(this.draft, removal.areas, removal.tables);
    this.clearSelection();
    if (this.areaFilter !== '' && !this.areaNames.includes(this.areaFilter)) this.areaFilter = '';
    return true;
  }

  removeSelection(ask: boolean): Promise<boolean> {
    return this.remove([...this.selectedAreaIds], [...this.selectedTableIds], ask);
  }

  async removeFloor(floor: string): Promise<boolean> {
    if (this.blocked) return false;
    const floors = this.floors;
    const removal = planFloorRemoval(this.draft, floor, floors, this.orders);
    if (!removal.ok) {
      this.error = removal.message;
      return false;
    }
    if (!(await this.#deps.dialogs.confirm(floorQuestion(floor), { title: 'Delete floor', tone: 'danger' }))) return false;
    const at = floors.indexOf(floor);
    this.draft = removeFromDraft(this.draft, removal.areas, removal.tables);
    this.addedFloors = this.addedFloors.filter((name) => name !== floor);
    const rest = floors.filter((name) => name !== floor);
    if (this.currentFloor === floor || !rest.includes(this.currentFloor)) this.setFloor(rest[Math.max(0, at - 1)] ?? rest[0]);
    return true;
  }

  async save(): Promise<boolean> {
    if (this.blocked || !this.locationId) return false;
    this.saving = true;
    try {
      await saveDraft(this.draft, this.locationId, this.#deps.api);
    } catch (error) {
      this.error = saveFailureMessage(error);
      this.saving = false;
      return false;
    }
    this.saving = false;
    this.areaFilter = '';
    this.#deps.tablesChanged?.();
    await this.load();
    return true;
  }

  async #service(run: () => Promise<void>, fallback: string, failure: (error: unknown, fallback: string) => string): Promise<boolean> {
    if (this.blocked) return false;
    this.servicing = true;
    try {
      await run();
      return true;
    } catch (error) {
      this.error = failure(error, fallback);
      return false;
    } finally {
      this.servicing = false;
    }
  }

  // Sent at once, outside the draft; the check stays with an occupied table.
  async setStatus(id: string, status: number): Promise<boolean> {
    const view = this.viewOf(id);
    if (!view) return false;
    const currentOrderId = status === STATUS_OCCUPIED ? (view.order?.id ?? view.table.currentOrderId) : null;
    const done = await this.#service(
      async () => {
        const answer = await this.#deps.api.setStatus(id, { status, currentOrderId });
        const answered = normalizeTable(answer, 0);
        const stored = answered && answered.id === id ? answered : { status, currentOrderId };
        const at = this.draft.tables.findIndex((entry) => entry.id === id);
        if (at >= 0) this.draft.tables[at] = { ...this.draft.tables[at], status: stored.status, currentOrderId: stored.currentOrderId };
      },
      STATUS_FAILED,
      screenMessage,
    );
    if (done) await this.#reloadKeepingDraft();
    return done;
  }

  async moveCheck(fromTableId: string, toTableId: string): Promise<boolean> {
    const done = await this.#service(() => this.#deps.api.move({ fromTableId, toTableId }).then(() => undefined), MOVE_FAILED, tableServiceMessage);
    if (done) await this.#afterService(toTableId);
    return done;
  }

  async mergeChecks(fromTableId: string, intoTableId: string): Promise<boolean> {
    const source = this.viewOf(fromTableId)?.order;
    const target = this.viewOf(intoTableId)?.order;
    if (!source || !target) return false;
    const done = await this.#service(
      () => this.#deps.api.merge({ sourceOrderId: source.id, targetOrderId: target.id }).then(() => undefined),
      MERGE_FAILED,
      tableServiceMessage,
    );
    if (done) await this.#afterService(intoTableId);
    return done;
  }

  async #afterService(targetId: string): Promise<void> {
    await this.#reloadKeepingDraft();
    this.select('table', targetId);
    this.#deps.highlight(targetId);
  }

  // A reload after a table service; an unsaved layout draft is not thrown away by it.
  async #reloadKeepingDraft(): Promise<void> {
    if (!this.draft.dirty) {
      await this.load();
      return;
    }
    try {
      if (this.registerId) this.orders = normalizeOpenOrders(await this.#deps.api.openOrders(this.registerId));
      this.tick();
    } catch (error) {
      this.error = screenMessage(error, LOAD_FAILED);
    }
  }
}
