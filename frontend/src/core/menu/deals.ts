import type { ApiClient } from '../api/createApiClient';
import { typedRate } from '../catalog/priceMath';
import type { TaxPolicy } from '../checkout/taxPolicy';
import { productBody, rupees } from './menuCatalog';

// A deal (meal or combo) is a product of its own, sold as one tile, made of existing products.

export interface DealComponent {
  productId: string;
  name: string;
  price: number;
  quantity: number;
}

export interface DealForm {
  name: string;
  sku: string;
  // As typed; empty counts as 0.
  price: string;
  categoryId: string;
  components: DealComponent[];
}

export const DEAL_CODE = 'COMBO';
// The drag data of a menu item dragged into the deal.
export const DEAL_DRAG_TYPE = 'application/x-pos-product-id';
export const DEAL_NAME_REQUIRED = 'Name the meal or combo before saving it.';
export const DEAL_PRICE_INVALID = 'Enter a valid combo price.';
export const DEAL_WITHOUT_ID = 'Combo product was created without an id.';

export function emptyDeal(categoryId = ''): DealForm {
  return { name: '', sku: DEAL_CODE, price: '', categoryId, components: [] };
}

// One more of the product; the deal takes the chosen category when it has none.
export function addToDeal(deal: DealForm, product: { productId: string; name: string; price: number }, chosenCategory: string): DealForm {
  const held = deal.components.find((component) => component.productId === product.productId);
  const components = held
    ? deal.components.map((component) => (component === held ? { ...component, quantity: component.quantity + 1 } : component))
    : [...deal.components, { productId: product.productId, name: product.name, price: product.price, quantity: 1 }];
  return { ...deal, components, categoryId: deal.categoryId || chosenCategory };
}

// A quantity of 0 or less takes the product out.
export function setQuantity(deal: DealForm, productId: string, quantity: number): DealForm {
  const whole = Number.isFinite(quantity) ? Math.trunc(quantity) : 0;
  const components =
    whole <= 0
      ? deal.components.filter((component) => component.productId !== productId)
      : deal.components.map((component) => (component.productId === productId ? { ...component, quantity: whole } : component));
  return { ...deal, components };
}

export function regularPrice(deal: Pick<DealForm, 'components'>): number {
  return deal.components.reduce((sum, component) => sum + component.price * component.quantity, 0);
}

export function regularText(deal: Pick<DealForm, 'components'>): string {
  return `${rupees(regularPrice(deal))} regular`;
}

export type DealCheck = { ok: true; price: number } | { ok: false; error: string };

export function checkDeal(deal: DealForm): DealCheck {
  if (deal.name.trim() === '') return { ok: false, error: DEAL_NAME_REQUIRED };
  const text = deal.price.trim();
  const price = text === '' ? 0 : Number(text);
  if (!Number.isFinite(price) || price < 0) return { ok: false, error: DEAL_PRICE_INVALID };
  return { ok: true, price };
}

function idOf(data: unknown): string {
  const record = (data ?? {}) as Record<string, unknown>;
  const id = record.id ?? record.productId;
  return typeof id === 'string' ? id : typeof id === 'number' && Number.isFinite(id) ? String(id) : '';
}

// Creates the deal's product, then adds its components one after another. A component that
// fails stops there and leaves the product as made, for the user to finish or delete.
export async function saveDeal(
  api: Pick<ApiClient, 'http'>,
  deal: DealForm,
  { locationId, chosenCategory, policy }: { locationId: string; chosenCategory: string; policy: TaxPolicy },
): Promise<string> {
  const checked = checkDeal(deal);
  if (!checked.ok) throw new Error(checked.error);
  const body = productBody({
    name: deal.name,
    sku: deal.sku,
    price: checked.price,
    categoryId: deal.categoryId || chosenCategory || null,
    taxRate: typedRate('', policy),
  });
  const created = await api.http.post('/products', body, { params: { locationId } });
  const id = idOf(created.data);
  if (id === '') throw new Error(DEAL_WITHOUT_ID);
  for (const component of deal.components) {
    await api.http.post(`/products/${encodeURIComponent(id)}/components`, {
      componentProductId: component.productId,
      quantity: component.quantity,
    });
  }
  return id;
}
