import { describe, expect, it, vi } from 'vitest';
import type { CustomersApi } from '../../src/core/api/resources/customers';
import type { OrdersApi } from '../../src/core/api/resources/orders';
import { tabsBackground } from '../../src/core/checkout/backgroundSales';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import { CheckoutSale } from '../../src/core/checkout/checkoutSale.svelte';
import { SaleTabs } from '../../src/core/checkout/saleTabs.svelte';

function pharmacyTabs() {
  const cart = new CartStore({ storage: () => undefined });
  const sale = new CheckoutSale({
    cart,
    customers: {} as CustomersApi,
    orders: {} as OrdersApi,
    promotions: null,
    session: () => undefined,
  });
  let next = 0;
  const tabs = new SaleTabs({ sale, confirm: vi.fn(async () => true), newId: () => `tab-${++next}`, keepPaymentFields: true });
  return { cart, sale, tabs };
}

const state = (tabs: SaleTabs) => tabs.tabs.map((tab) => [tab.label, tab.status ?? '', tab.id === tabs.activeId]);

describe('the pharmacy tabs behind background sales', () => {
  it('marks the sale processing in its own tab, opens the next, and removes the tab once the order is made', async () => {
    const { cart, tabs } = pharmacyTabs();
    cart.addItem({ id: 'p1', name: 'Syrup', price: 5 });
    const sale = (await tabsBackground(tabs).begin())!;
    expect(state(tabs)).toEqual([
      ['Sale 1', 'processing', false],
      ['Sale 2', '', true],
    ]);
    expect(cart.items).toEqual([]);
    // A processing tab is neither opened nor closed.
    await tabs.switchTo(sale.id);
    expect(tabs.activeId).not.toBe(sale.id);
    sale.succeeded();
    expect(state(tabs)).toEqual([['Sale 1', '', true]]);
  });

  it('turns a failed sale into a retry whose tab gives the basket back', async () => {
    const { cart, tabs } = pharmacyTabs();
    cart.addItem({ id: 'p1', name: 'Syrup', price: 5 });
    const sale = (await tabsBackground(tabs).begin())!;
    sale.failed('Open a register session before taking orders.');
    expect(tabs.tabs[0]).toMatchObject({ status: 'failed', error: 'Open a register session before taking orders.' });
    await tabs.switchTo(sale.id);
    expect(cart.items.map((line) => line.productId)).toEqual(['p1']);
  });

  it('parks the method, the cash, the reference and the split mode with the basket', async () => {
    const { cart, sale, tabs } = pharmacyTabs();
    cart.addItem({ id: 'p1', name: 'Syrup', price: 5 });
    sale.payment.method = 4;
    sale.payment.referenceNumber = 'JC-77';
    sale.payment.cashTendered = '20';
    const first = tabs.activeId;
    await tabs.newSale();
    expect([sale.payment.method, sale.payment.referenceNumber]).toEqual([4, '']);
    sale.payment.splitMode = true;
    await tabs.switchTo(first);
    expect(sale.payment.parkedFields()).toEqual({ method: 4, cashTendered: '20', referenceNumber: 'JC-77', splitMode: false });
    await tabs.switchTo(tabs.tabs[1].id);
    expect(sale.payment.splitMode).toBe(true);
  });
});
