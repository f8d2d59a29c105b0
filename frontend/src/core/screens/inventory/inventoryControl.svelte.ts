import type { InventoryApi, InventoryRecord } from '../../api/resources/inventory';
import { PERMISSION_INVENTORY_MANAGE, PERMISSION_STOCK_ADJUSTMENT_APPROVE } from '../../catalog/catalogAccess';
import { isLowStock } from '../../catalog/lowStock';
import { hasPermission } from '../../session/roles';
import type { SessionUser } from '../../session/sessionStore.svelte';

// The stock operations of one location beside its product list: stocktakes, transfers,
// reservations, the supplier catalogue, reorder suggestions, wastage and recalls. One action runs
// at a time; each reloads the seven lists when it has run.

export type ControlPanel = 'stocktake' | 'transfer' | 'reservation' | 'supplier' | 'reorder' | 'wastage' | 'recall';

export const CONTROL_PANELS: readonly { key: ControlPanel; label: string }[] = [
  { key: 'stocktake', label: 'Stocktake' },
  { key: 'transfer', label: 'Transfers' },
  { key: 'reservation', label: 'Reservations' },
  { key: 'supplier', label: 'Suppliers' },
  { key: 'reorder', label: 'Reorder' },
  { key: 'wastage', label: 'Wastage' },
  { key: 'recall', label: 'Recalls' },
];

export const PERMISSION_PURCHASING_MANAGE = 'purchasing.manage';
export const PERMISSION_DATA_EXPORT = 'data.export';

export const LOAD_FAILED = 'Failed to load inventory control data';
export const ACTION_FAILED = 'Inventory control action failed';
export const NO_SUPPLIER_SUGGESTIONS = 'Open suggestions need a supplier before PO conversion.';
export const DRAFT_PO_CREATED = 'Draft purchase order created from supplier-backed suggestions.';
export const STOCKTAKE_CSV = 'inventory-stocktakes';
export const WASTAGE_CSV = 'inventory-wastage';

export interface ControlItem {
  productId: string;
  name?: unknown;
  quantity?: unknown;
  reorderPoint?: unknown;
  trackInventory?: unknown;
  costPrice?: unknown;
}

// What the signed-in user may do on the strip.
export interface ControlAccess {
  manage: boolean;
  purchase: boolean;
  post: boolean;
  export: boolean;
}

export function controlAccess(user: SessionUser | null | undefined): ControlAccess {
  return {
    manage: hasPermission(user, PERMISSION_INVENTORY_MANAGE),
    purchase: hasPermission(user, PERMISSION_PURCHASING_MANAGE),
    post: hasPermission(user, PERMISSION_STOCK_ADJUSTMENT_APPROVE),
    export: hasPermission(user, PERMISSION_DATA_EXPORT),
  };
}

function number(value: unknown): number {
  const parsed = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(parsed) ? parsed : 0;
}

// A typed number; an empty or unreadable field gives `empty`.
export function typedNumber(text: string, empty: number): number {
  if (text.trim() === '') return empty;
  const value = Number(text);
  return Number.isFinite(value) ? value : empty;
}

// A whole number of at least `least`, the typed value truncated; an empty field gives `empty`.
export function wholeAtLeast(text: string, least: number, empty: number): number {
  return Math.max(least, Math.trunc(typedNumber(text, empty)));
}

// A typed quantity as typed (2.7 stays 2.7); an empty field, zero or less gives `fallback`.
export function positiveOr(text: string, fallback: number): number {
  const value = typedNumber(text, fallback);
  return value > 0 ? value : fallback;
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && value.trim() !== '' ? value : fallback;
}

function orNull(text: string): string | null {
  return text.trim() === '' ? null : text;
}

export function recordId(record: InventoryRecord): string {
  const id = record.id;
  return typeof id === 'string' ? id : typeof id === 'number' ? String(id) : '';
}

// A date ("YYYY-MM-DD") and a time ("HH:MM") joined as the picker writes them: empty, the date
// alone, or the date, "T" and the time.
export function joinDateTime(date: string, time: string): string {
  if (date === '') return '';
  return time === '' ? date : `${date}T${time}`;
}

// The ISO text of the joined local moment; a date alone is local midnight.
export function isoOfLocal(date: string, time: string): string | null {
  const joined = joinDateTime(date, time);
  const match = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/.exec(joined);
  if (!match) return null;
  const [, year, month, day, hours = '0', minutes = '0'] = match;
  const moment = new Date(Number(year), Number(month) - 1, Number(day), Number(hours), Number(minutes));
  return Number.isNaN(moment.getTime()) ? null : moment.toISOString();
}

export function isOpenTransfer(record: InventoryRecord): boolean {
  const status = String(record.status ?? '').toLowerCase();
  return !['4', 'cancelled', 'fulfilled'].includes(status);
}

export function isActiveReservation(record: InventoryRecord): boolean {
  return (record.status ?? 'active') === 'active';
}

export function isOpenSuggestion(record: InventoryRecord): boolean {
  return (record.status ?? 'open') === 'open';
}

export function isEditableStocktake(record: InventoryRecord): boolean {
  return record.status === 'draft' || record.status === 'counting';
}

function listOf(answer: unknown): InventoryRecord[] {
  return Array.isArray(answer) ? answer.filter((row): row is InventoryRecord => row !== null && typeof row === 'object') : [];
}

export function failureText(error: unknown, fallback: string): string {
  const failure = error as { response?: { data?: { message?: unknown } }; message?: unknown } | null;
  const answer = failure?.response?.data?.message;
  if (typeof answer === 'string' && answer.trim() !== '') return answer;
  if (typeof failure?.message === 'string' && failure.message.trim() !== '') return failure.message;
  return fallback;
}

export function newForms() {
  return {
    count: { stocktakeId: '', productId: '', counted: '', reason: '' },
    transfer: { toLocationId: '', productId: '', quantity: '1', notes: '' },
    reservation: { productId: '', quantity: '1', referenceType: '', referenceId: '', date: '', time: '', notes: '' },
    supplier: { vendorId: '', productId: '', supplierSku: '', supplierName: '', unitCost: '', moq: '1', leadDays: '0', preferred: true },
    suggestion: { productId: '', vendorId: '', quantity: '1', reason: '' },
    wastage: { productId: '', quantity: '1', reason: '', date: '', time: '' },
    recall: { title: '', productId: '', quantity: '1', disposition: 'hold', supplierReference: '', reason: '' },
  };
}

export type ControlForms = ReturnType<typeof newForms>;

export class InventoryControl {
  loading = $state(false);
  running = $state('');
  error = $state('');
  notice = $state('');
  stocktakes = $state.raw<InventoryRecord[]>([]);
  transfers = $state.raw<InventoryRecord[]>([]);
  reservations = $state.raw<InventoryRecord[]>([]);
  supplierCatalog = $state.raw<InventoryRecord[]>([]);
  suggestions = $state.raw<InventoryRecord[]>([]);
  wastage = $state.raw<InventoryRecord[]>([]);
  recalls = $state.raw<InventoryRecord[]>([]);
  forms = $state(newForms());
  locationId = $state('');
  items = $state.raw<ControlItem[]>([]);

  // Told after each action that went through, so the screen around the strip can read its stock again.
  onChanged: () => void = () => {};

  readonly #api: InventoryApi;
  #loadNumber = 0;

  constructor(api: InventoryApi) {
    this.#api = api;
  }

  get editableStocktakes(): InventoryRecord[] {
    return this.stocktakes.filter(isEditableStocktake);
  }
  get openTransfers(): InventoryRecord[] {
    return this.transfers.filter(isOpenTransfer);
  }
  get activeReservations(): InventoryRecord[] {
    return this.reservations.filter(isActiveReservation);
  }
  get openSuggestions(): InventoryRecord[] {
    return this.suggestions.filter(isOpenSuggestion);
  }
  get lowStock(): ControlItem[] {
    return this.items.filter(isLowStock);
  }
  // The "Reorder" counter: open suggestions, or the low-stock count while none is open.
  get reorderCount(): number {
    return this.openSuggestions.length > 0 ? this.openSuggestions.length : this.lowStock.length;
  }

  displayName(productId: unknown): string {
    const id = typeof productId === 'string' ? productId : '';
    const item = this.items.find((entry) => entry.productId === id);
    return textOr(item?.name, textOr(id, 'Item'));
  }

  #item(productId: string): ControlItem | undefined {
    return productId === '' ? undefined : this.items.find((entry) => entry.productId === productId);
  }

  async load(): Promise<void> {
    const locationId = this.locationId;
    const ticket = ++this.#loadNumber;
    this.loading = true;
    try {
      const api = this.#api;
      const [stocktakes, transfers, reservations, supplierCatalog, suggestions, wastage, recalls] = await Promise.all([
        api.listStocktakes({ locationId }),
        api.listTransfers({ locationId }),
        api.listReservations({ locationId }),
        api.listSupplierCatalog(),
        api.listReorderSuggestions({ locationId, status: 'open' }),
        api.listWastage({ locationId }),
        api.listRecalls({ status: 'open' }),
      ]);
      if (ticket !== this.#loadNumber) return;
      // The record lists answer every record whatever the query: keep what this location asked for.
      const here = (row: InventoryRecord) => row.locationId === locationId;
      this.stocktakes = listOf(stocktakes).filter(here);
      this.transfers = listOf(transfers);
      this.reservations = listOf(reservations).filter(here);
      this.supplierCatalog = listOf(supplierCatalog);
      this.suggestions = listOf(suggestions).filter(here);
      this.wastage = listOf(wastage).filter(here);
      this.recalls = listOf(recalls).filter((row) => (row.status ?? 'open') === 'open');
    } catch (error) {
      if (ticket === this.#loadNumber) this.error = failureText(error, LOAD_FAILED);
    } finally {
      if (ticket === this.#loadNumber) this.loading = false;
    }
  }

  // Runs one action: nothing while another runs; a validation text is shown and nothing is sent.
  // The action counts as running, and its notice waits, until the lists are read again: the next
  // action then decides on what the till now holds, not on the lists from before.
  async #run(key: string, notice: string, fallback: string, act: () => Promise<string | void>): Promise<boolean> {
    if (this.running !== '') return false;
    this.running = key;
    this.error = '';
    this.notice = '';
    let said: string | void;
    try {
      said = await act();
    } catch (error) {
      this.error = failureText(error, fallback);
      this.running = '';
      return false;
    }
    try {
      this.onChanged();
      await this.load();
    } finally {
      this.notice = typeof said === 'string' && said !== '' ? said : notice;
      this.running = '';
    }
    return true;
  }

  #refuse(text: string): false {
    if (this.running !== '') return false;
    this.notice = '';
    this.error = text;
    return false;
  }

  openCycleCount() {
    const lines = this.items.slice(0, 50).map((item) => ({
      productId: item.productId,
      expectedQuantity: number(item.quantity),
      countedQuantity: number(item.quantity),
      unitCost: number(item.costPrice),
    }));
    return this.#run('cycle', 'Cycle count opened.', 'Failed to create stocktake', async () => {
      const answer = await this.#api.createStocktake({
        locationId: this.locationId,
        scope: { mode: 'cycle-count', source: 'inventory-control' },
        notes: 'Cycle count opened from Inventory Control',
        lines,
      });
      const id = recordId((answer ?? {}) as InventoryRecord);
      if (id !== '') this.forms.count.stocktakeId = id;
    });
  }

  saveCountLine() {
    const form = this.forms.count;
    const item = this.#item(form.productId);
    if (!item) return Promise.resolve(this.#refuse('Choose an item to count.'));
    return this.#run('count', 'Count line saved.', ACTION_FAILED, async () => {
      let stocktakeId = form.stocktakeId;
      if (stocktakeId === '') {
        const answer = await this.#api.createStocktake({
          locationId: this.locationId,
          scope: { mode: 'manual-count' },
          notes: 'Manual stocktake from Inventory Control',
        });
        stocktakeId = recordId((answer ?? {}) as InventoryRecord);
        if (stocktakeId === '') throw new Error('Stocktake could not be opened');
        form.stocktakeId = stocktakeId;
      }
      await this.#api.upsertStocktakeLine(stocktakeId, {
        productId: item.productId,
        expectedQuantity: number(item.quantity),
        countedQuantity: typedNumber(form.counted, 0),
        unitCost: number(item.costPrice),
        reason: orNull(form.reason),
      });
      form.counted = '';
      form.reason = '';
    });
  }

  stepStocktake(record: InventoryRecord) {
    const id = recordId(record);
    if (record.status === 'counting')
      return this.#run(`stocktake:${id}`, 'Stocktake submitted.', ACTION_FAILED, async () => {
        await this.#api.updateStocktakeStatus(id, 'submitted');
      });
    if (record.status === 'submitted')
      return this.#run(`stocktake:${id}`, 'Stocktake approved.', ACTION_FAILED, async () => {
        await this.#api.updateStocktakeStatus(id, 'approved');
      });
    if (record.status === 'approved')
      return this.#run(`stocktake:${id}`, 'Stocktake posted.', ACTION_FAILED, async () => {
        await this.#api.postStocktake(id);
      });
    return Promise.resolve(false);
  }

  createTransfer() {
    const form = this.forms.transfer;
    const item = this.#item(form.productId);
    if (!item) return Promise.resolve(this.#refuse('Choose an item to transfer.'));
    if (form.toLocationId.trim() === '') return Promise.resolve(this.#refuse('Enter the destination location ID.'));
    return this.#run('transfer', 'Transfer created.', ACTION_FAILED, async () => {
      await this.#api.createTransfer({
        fromLocationId: this.locationId,
        toLocationId: form.toLocationId.trim(),
        notes: orNull(form.notes),
        items: [{ productId: item.productId, quantityRequested: positiveOr(form.quantity, 1), notes: orNull(form.notes) }],
      });
    });
  }

  transferStep(record: InventoryRecord, step: 'approve' | 'fulfill' | 'cancel') {
    const id = recordId(record);
    const notices = { approve: 'Transfer approved.', fulfill: 'Transfer fulfilled.', cancel: 'Transfer cancelled.' };
    return this.#run(`transfer:${step}:${id}`, notices[step], ACTION_FAILED, async () => {
      if (step === 'approve') await this.#api.approveTransfer(id);
      else if (step === 'fulfill') await this.#api.fulfillTransfer(id);
      else await this.#api.cancelTransfer(id);
    });
  }

  createReservation() {
    const form = this.forms.reservation;
    const item = this.#item(form.productId);
    if (!item) return Promise.resolve(this.#refuse('Choose an item to reserve.'));
    return this.#run('reservation', 'Reservation created.', ACTION_FAILED, async () => {
      await this.#api.createReservation({
        locationId: this.locationId,
        productId: item.productId,
        quantityReserved: typedNumber(form.quantity, 1),
        referenceType: form.referenceType,
        referenceId: orNull(form.referenceId),
        expiresAt: isoOfLocal(form.date, form.time),
        notes: null,
      });
    });
  }

  releaseReservation(record: InventoryRecord) {
    const id = recordId(record);
    return this.#run(`release:${id}`, 'Reservation released.', ACTION_FAILED, async () => {
      await this.#api.releaseReservation(id);
    });
  }

  saveSupplierItem() {
    const form = this.forms.supplier;
    const item = this.#item(form.productId);
    if (!item) return Promise.resolve(this.#refuse('Choose an item for the supplier catalog.'));
    if (form.vendorId.trim() === '') return Promise.resolve(this.#refuse('Enter a vendor ID.'));
    return this.#run('supplier', 'Supplier catalog item saved.', ACTION_FAILED, async () => {
      await this.#api.upsertSupplierCatalogItem({
        vendorId: form.vendorId.trim(),
        productId: item.productId,
        supplierSku: form.supplierSku,
        supplierName: orNull(form.supplierName),
        unitCost: typedNumber(form.unitCost, number(item.costPrice)),
        minimumOrderQuantity: typedNumber(form.moq, 1),
        leadTimeDays: wholeAtLeast(form.leadDays, 0, 0),
        isPreferred: form.preferred,
        isActive: true,
      });
    });
  }

  generateReorder() {
    return this.#run('generate', 'Reorder suggestions generated.', 'Failed to generate reorder suggestions', async () => {
      await this.#api.generateReorderSuggestions(this.locationId);
    });
  }

  createSuggestion() {
    const form = this.forms.suggestion;
    const item = this.#item(form.productId);
    if (!item) return Promise.resolve(this.#refuse('Choose an item for reorder.'));
    return this.#run('suggestion', 'Reorder suggestion created.', ACTION_FAILED, async () => {
      await this.#api.createReorderSuggestion({
        locationId: this.locationId,
        productId: item.productId,
        vendorId: orNull(form.vendorId),
        currentQuantity: number(item.quantity),
        reorderPoint: number(item.reorderPoint),
        suggestedQuantity: typedNumber(form.quantity, 1),
        reason: orNull(form.reason),
      });
    });
  }

  createDraftPurchaseOrder() {
    const suggestionIds = this.openSuggestions
      .filter((row) => typeof row.vendorId === 'string' && row.vendorId !== '')
      .map(recordId)
      .filter((id) => id !== '');
    if (suggestionIds.length === 0) return Promise.resolve(this.#refuse(NO_SUPPLIER_SUGGESTIONS));
    return this.#run('purchase-order', DRAFT_PO_CREATED, ACTION_FAILED, async () => {
      const answer = await this.#api.createPurchaseOrderFromSuggestions({ locationId: this.locationId, suggestionIds });
      // The till says what it did with the request (it may only queue the order).
      const message = (answer as { message?: unknown } | null)?.message;
      return typeof message === 'string' && message.trim() !== '' ? message : undefined;
    });
  }

  dismissSuggestion(record: InventoryRecord) {
    const id = recordId(record);
    return this.#run(`dismiss:${id}`, 'Suggestion dismissed.', ACTION_FAILED, async () => {
      await this.#api.dismissReorderSuggestion(id);
    });
  }

  logWastage() {
    const form = this.forms.wastage;
    const item = this.#item(form.productId);
    if (!item) return Promise.resolve(this.#refuse('Choose an item for wastage.'));
    if (form.reason.trim() === '') return Promise.resolve(this.#refuse('Enter a wastage reason.'));
    return this.#run('wastage', 'Wastage logged.', ACTION_FAILED, async () => {
      await this.#api.createWastage({
        locationId: this.locationId,
        productId: item.productId,
        quantity: typedNumber(form.quantity, 1),
        unitCost: number(item.costPrice),
        reason: form.reason.trim(),
        occurredAt: isoOfLocal(form.date, form.time),
      });
    });
  }

  openRecall() {
    const form = this.forms.recall;
    const item = this.#item(form.productId);
    if (!item) return Promise.resolve(this.#refuse('Choose an item for recall.'));
    if (form.title.trim() === '') return Promise.resolve(this.#refuse('Enter a recall title.'));
    return this.#run('recall', 'Recall opened.', ACTION_FAILED, async () => {
      await this.#api.createRecall({
        title: form.title.trim(),
        reason: form.reason,
        supplierReference: orNull(form.supplierReference),
        items: [{ productId: item.productId, affectedQuantity: typedNumber(form.quantity, 0), disposition: form.disposition }],
      });
    });
  }

  // Downloads one of the two exports with the session and hands it to `save`.
  async downloadCsv(name: string, save: (blob: Blob, fileName: string) => void): Promise<void> {
    if (this.running !== '') return;
    this.running = `csv:${name}`;
    this.error = '';
    try {
      save(await this.#api.exportCsv(name), `${name}.csv`);
    } catch (error) {
      this.error = failureText(error, ACTION_FAILED);
    } finally {
      this.running = '';
    }
  }
}

// The panel a screen's tab names ("Stocktake", "Transfers", ...); stocktake for any other.
export function panelOfTab(label: string): ControlPanel {
  return CONTROL_PANELS.find((entry) => entry.label === label)?.key ?? 'stocktake';
}
