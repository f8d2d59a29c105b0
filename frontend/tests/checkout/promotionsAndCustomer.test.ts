import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { createCustomersApi, type CustomerSummary } from '../../src/core/api/resources/customers';
import { createPromotionsApi } from '../../src/core/api/resources/promotions';
import { clampDiscountPercent, typedQuantity } from '../../src/core/checkout/cartLineEdit';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import { CustomerAttach, loyaltyRedeemable, storeCreditTender } from '../../src/core/checkout/customerAttach.svelte';
import { PROMOTION_DELAY_MS, PromotionRunner } from '../../src/core/checkout/promotionRunner.svelte';

const GOLD: CustomerSummary = { id: 'c-1', name: 'Ali Khan', phoneNumber: '0300123', loyaltyPoints: 120.9, loyaltyTier: 'gold' };

function client() {
  const http = axios.create({ baseURL: 'http://127.0.0.1:5000/api' });
  return { mock: new MockAdapter(http), client: { http } as unknown as ApiClient };
}

interface Setup {
  lines?: number;
  percent?: number;
  amount?: number;
  coupon?: string;
  customer?: CustomerSummary | null;
}

function runner({ lines = 1, percent = 0, amount = 0, coupon = '', customer = null }: Setup = {}) {
  const { mock, client: api } = client();
  const cart = new CartStore({ storage: () => undefined });
  for (let i = 0; i < lines; i++) cart.addItem({ id: `p${i}`, name: `P${i}`, price: 100, taxRate: 0 });
  if (percent > 0) cart.setDiscountPercent(percent);
  if (amount > 0) cart.setDiscount(amount);
  if (customer) cart.setCustomer(customer.id);
  const promotions = new PromotionRunner({ api: createPromotionsApi(api), cart, coupon: () => coupon, customer: () => customer });
  return { mock, cart, promotions };
}

const answer = (discountAmount: number) => ({ discountAmount, explanationLines: ['Spend 100, save'], appliedPromotions: [], subtotal: 100, total: 100 });

// Lets every settled request and its handlers run, without real time passing.
async function settle(ms = PROMOTION_DELAY_MS): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('promotions', () => {
  interface Case {
    name: string;
    setup: Setup;
    run(t: ReturnType<typeof runner>): Promise<void>;
    sent: number;
    amount: number;
    percent?: number;
    body?: Record<string, unknown>;
  }
  const cases: Case[] = [
    {
      name: 'an empty cart sends nothing and resets the amount',
      setup: { lines: 0 },
      async run({ cart, promotions }) {
        cart.setDiscount(30);
        promotions.schedule();
        await settle();
      },
      sent: 0,
      amount: 0,
    },
    {
      name: 'two changes 100 ms apart send one request',
      setup: {},
      async run({ mock, promotions }) {
        mock.onPost('/promotions/calculate').reply(200, answer(50));
        promotions.schedule();
        await settle(100);
        promotions.schedule();
        await settle();
      },
      sent: 1,
      amount: 50,
    },
    {
      name: 'a late answer is dropped',
      setup: {},
      async run({ mock, promotions }) {
        let release: (() => void) | null = null;
        let calls = 0;
        mock.onPost('/promotions/calculate').reply(() => {
          calls += 1;
          if (calls === 1) return new Promise((resolve) => (release = () => resolve([200, answer(80)])));
          return [200, answer(20)];
        });
        promotions.schedule();
        await settle();
        promotions.schedule();
        await settle();
        release!();
        await settle(0);
      },
      sent: 2,
      amount: 20,
    },
    {
      name: 'a failure keeps a percentage',
      setup: { percent: 10 },
      async run({ mock, promotions }) {
        mock.onPost('/promotions/calculate').reply(501, { code: 'native_api_endpoint_not_ported' });
        promotions.schedule();
        await settle();
      },
      sent: 1,
      amount: 0,
      percent: 10,
    },
    {
      name: 'a failure without a percentage resets the amount to 0',
      setup: { amount: 40 },
      async run({ mock, promotions }) {
        mock.onPost('/promotions/calculate').reply(501);
        promotions.schedule();
        await settle();
      },
      sent: 1,
      amount: 0,
    },
    {
      name: 'the coupon goes trimmed and upper-cased, the tier only with a customer',
      setup: { coupon: ' save10 ', customer: GOLD },
      async run({ mock, promotions }) {
        mock.onPost('/promotions/calculate').reply(200, answer(0));
        promotions.schedule();
        await settle();
      },
      sent: 1,
      amount: 0,
      body: {
        couponCode: 'SAVE10',
        subtotalAmount: 100,
        items: [{ productId: 'p0', unitPrice: 100, quantity: 1 }],
        isMember: true,
        customerSegment: 'tier-gold',
      },
    },
    {
      name: 'an empty coupon and no customer leave both out',
      setup: { coupon: '   ' },
      async run({ mock, promotions }) {
        mock.onPost('/promotions/calculate').reply(200, { discountAmount: -5 });
        promotions.schedule();
        await settle();
      },
      sent: 1,
      amount: 0,
      body: { subtotalAmount: 100, items: [{ productId: 'p0', unitPrice: 100, quantity: 1 }], isMember: false },
    },
  ];

  it.each(cases)('$name', async ({ setup, run, sent, amount, percent = 0, body }) => {
    const t = runner(setup);
    await run(t);
    const posted = t.mock.history.post;
    expect(posted.length).toBe(sent);
    expect([t.cart.discountAmount, t.cart.discountPercent]).toEqual([amount, percent]);
    if (body) expect(JSON.parse(posted[0].data as string)).toEqual(body);
  });

  it('keeps the answer for the "Promotion applied" box', async () => {
    const t = runner();
    t.mock.onPost('/promotions/calculate').reply(200, answer(50));
    t.promotions.schedule();
    await settle();
    expect(t.promotions.result?.discountAmount).toBe(50);
    expect(t.cart.getTotal()).toBe(50);
  });
});

describe('customer attach', () => {
  it('creates a walk-in customer from 3 characters and attaches it with its balance', async () => {
    const { mock, client: api } = client();
    const cart = new CartStore({ storage: () => undefined });
    const attach = new CustomerAttach(createCustomersApi(api), cart);
    mock.onPost('/customers').reply(200, { id: 'c-9', name: 'Walk-in 0300123', phoneNumber: '0300123', loyaltyPoints: 0 });
    mock.onGet('/customers/c-9/store-credit').reply(500);
    attach.query = '03';
    await attach.create();
    expect(mock.history.post.length).toBe(0);
    attach.query = ' 0300123 ';
    await attach.create();
    expect(JSON.parse(mock.history.post[0].data as string)).toEqual({ name: 'Walk-in 0300123', phoneNumber: '0300123' });
    expect([cart.customerId, attach.customer?.name, attach.balance]).toEqual(['c-9', 'Walk-in 0300123', 0]);
  });

  it('searches from 2 characters, and a failed search leaves the list as it was', async () => {
    const { mock, client: api } = client();
    const attach = new CustomerAttach(createCustomersApi(api), new CartStore({ storage: () => undefined }));
    mock.onGet('/customers/search').replyOnce(200, [GOLD]).onGet('/customers/search').reply(501);
    attach.query = 'a';
    await attach.search();
    expect(mock.history.get.length).toBe(0);
    attach.query = 'ali';
    await attach.search();
    expect(mock.history.get[0].params).toEqual({ query: 'ali' });
    attach.query = 'alia';
    await attach.search();
    expect(attach.results.map((found) => found.name)).toEqual(['Ali Khan']);
  });
});

describe('typed amounts', () => {
  it.each([
    ['150', 100],
    ['-5', 0],
    ['12.5', 12.5],
    ['', 0],
    ['abc', 0],
  ])('discount %s applies %s %%', (typed, percent) => expect(clampDiscountPercent(typed)).toBe(percent));

  it.each([
    ['0', 1],
    ['', 1],
    ['3.7', 3],
    ['-2', 1],
    ['12', 12],
  ])('quantity %s counts as %s', (typed, quantity) => expect(typedQuantity(typed)).toBe(quantity));

  it.each([
    [80, 120.9, 80],
    [500, 120.9, 120],
  ])('loyalty on a total of %s with %s points redeems %s', (total, points, redeemable) =>
    expect(loyaltyRedeemable(total, points)).toBe(redeemable));

  it('store credit pays at most the total and never a negative balance', () => {
    expect([storeCreditTender(80, 25), storeCreditTender(80, 200), storeCreditTender(80, -3)]).toEqual([25, 80, 0]);
  });
});
