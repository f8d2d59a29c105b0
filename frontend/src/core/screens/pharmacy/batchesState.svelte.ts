import type { PharmacyApi, Row } from './pharmacyApi';
import { batchQuantity, DEFAULT_WINDOW_DAYS, productOptionsFrom, trimmedOrNull, utcMidnight, type ProductOption } from './pharmacyRules';
import type { ScreenStatus } from './screenStatus.svelte';

export interface BatchFields {
  productId: string;
  batchNumber: string;
  lotNumber: string;
  manufactureDate: string;
  expiryDate: string;
  quantity: string;
}

const EMPTY_BATCH: BatchFields = { productId: '', batchNumber: '', lotNumber: '', manufactureDate: '', expiryDate: '', quantity: '' };

// The body of a new batch at `locationId`; null while the form is not complete.
export function batchBody(fields: BatchFields, locationId: string): Row | null {
  if (fields.productId === '' || fields.batchNumber.trim() === '' || fields.expiryDate === '' || locationId === '') return null;
  return {
    productId: fields.productId,
    locationId,
    batchNumber: fields.batchNumber.trim(),
    lotNumber: trimmedOrNull(fields.lotNumber),
    manufactureDate: utcMidnight(fields.manufactureDate),
    expiryDate: utcMidnight(fields.expiryDate),
    quantity: batchQuantity(fields.quantity),
  };
}

// The expiring-batch list, the product picker's options and the batch intake form.
export class BatchesState {
  window = $state(DEFAULT_WINDOW_DAYS);
  batches = $state.raw<Row[]>([]);
  options = $state.raw<ProductOption[]>([]);
  formOpen = $state(false);
  saving = $state(false);
  fields = $state<BatchFields>({ ...EMPTY_BATCH });
  readonly productNames = $derived(new Map(this.options.map((option) => [option.id, option.name])));

  readonly api: PharmacyApi;
  readonly listProducts: (locationId: string) => Promise<Row[]>;
  readonly status: ScreenStatus;

  constructor(api: PharmacyApi, listProducts: (locationId: string) => Promise<Row[]>, status: ScreenStatus) {
    this.api = api;
    this.listProducts = listProducts;
    this.status = status;
  }

  async load(): Promise<void> {
    const days = this.window;
    const batches = await this.status.run('Failed to load batches', () => this.api.expiringBatches(days));
    if (batches) this.batches = batches;
  }

  // Fails silently: the table then shows product ids.
  async loadOptions(locationId: string): Promise<void> {
    if (locationId === '') {
      this.options = [];
      return;
    }
    try {
      this.options = productOptionsFrom(await this.listProducts(locationId));
    } catch {
      // the options stay as they were
    }
  }

  canSave(locationId: string): boolean {
    return !this.saving && batchBody(this.fields, locationId) !== null;
  }

  async save(locationId: string): Promise<void> {
    const body = batchBody(this.fields, locationId);
    if (this.saving || body === null) return;
    this.status.error = null;
    this.saving = true;
    try {
      await this.api.saveBatch(body);
    } catch (error) {
      this.status.fail(error, 'Failed to save batch');
      return;
    } finally {
      this.saving = false;
    }
    this.close();
    await this.load();
  }

  close(): void {
    this.fields = { ...EMPTY_BATCH };
    this.formOpen = false;
  }
}
