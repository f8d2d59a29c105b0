// The checkout recomputes its totals after every change to the basket: a 200-line basket with one
// quantity changed must stay far inside a frame.
import { bench, describe } from 'vitest';
import { CartStore } from '../../frontend/src/core/checkout/cartStore.svelte';

function memoryStorage(): Storage {
  const entries = new Map<string, string>();
  return {
    get length() {
      return entries.size;
    },
    clear: () => entries.clear(),
    getItem: (key) => entries.get(key) ?? null,
    key: (index) => [...entries.keys()][index] ?? null,
    removeItem: (key) => void entries.delete(key),
    setItem: (key, value) => void entries.set(key, value),
  };
}

const storage = memoryStorage();
const cart = new CartStore({ storage: () => storage });
for (let i = 0; i < 200; i++) {
  cart.addItem({ id: `p${i}`, name: `Product ${i}`, sku: `SKU-${i}`, price: 10 + (i % 37) * 0.35, taxRate: i % 3 === 0 ? 0 : 0.17 });
}
cart.setDiscountPercent(7);
let quantity = 1;

describe('cart totals, 200 lines', () => {
  bench('one quantity changed, then every total the screen shows', () => {
    quantity = (quantity % 9) + 1;
    cart.updateQty('p100', quantity);
    cart.getSubtotal();
    cart.getTaxTotal();
    cart.getEffectiveDiscount();
    cart.getTotal();
  });

  bench('every total read again with the basket unchanged', () => {
    cart.getSubtotal();
    cart.getTaxTotal();
    cart.getEffectiveDiscount();
    cart.getTotal();
  });
});
