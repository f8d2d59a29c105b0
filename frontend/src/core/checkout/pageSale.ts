import type { ApiClient } from '../api/createApiClient';
import { createCustomersApi } from '../api/resources/customers';
import { createOrdersApi } from '../api/resources/orders';
import { createPromotionsApi } from '../api/resources/promotions';
import { confirm } from '../dialogs/dialogService.svelte';
import type { CartStore } from './cartStore.svelte';
import { CheckoutSale } from './checkoutSale.svelte';
import type { CheckoutSlug } from './panelRatio';
import { SaleTabs } from './saleTabs.svelte';

export interface PageSale {
  sale: CheckoutSale;
  tabs: SaleTabs;
}

// The sale and its parked tabs live as long as the cart they sell from, not the screen: leaving
// the checkout and coming back finds the parked sales where they were.
const salesByCart = new WeakMap<CartStore, PageSale>();

export function pageSaleFor(cart: CartStore, api: ApiClient, slug: CheckoutSlug): PageSale {
  const known = salesByCart.get(cart);
  if (known) return known;
  const sale = new CheckoutSale({
    cart,
    customers: createCustomersApi(api),
    orders: createOrdersApi(api),
    // Only retail asks the promotion service.
    promotions: slug === 'retail' ? createPromotionsApi(api) : null,
  });
  const made = {
    sale,
    tabs: new SaleTabs({
      sale,
      confirm,
      newId: () => crypto.randomUUID(),
      // The pharmacy's tabs keep the tender fields too.
      keepPaymentFields: slug === 'pharmacy',
    }),
  };
  salesByCart.set(cart, made);
  return made;
}
