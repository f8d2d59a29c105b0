import { describe, expect, it, vi } from 'vitest';
import type { CartLine } from '../../src/core/checkout/cartTotals';
import { basketFingerprint, IdempotencyKeeper } from '../../src/core/checkout/idempotencyKeeper';
import { confirmTenders, orderBody, tendersOf, type ConfirmPayment } from '../../src/core/checkout/orderRequest';
import { payOpenOrder } from '../../src/core/checkout/openOrderPayment';
import { cardDigits, cashFigures, PaymentConfirmation } from '../../src/core/checkout/paymentConfirmation.svelte';

const line = (productId: string, quantity: number, unitPrice: number): CartLine => ({
  id: productId,
  productId,
  itemCode: `SKU-${productId}`,
  productName: `Product ${productId}`,
  unitPrice,
  quantity,
  taxRate: 0,
  productTaxRate: null,
  lineTotal: quantity * unitPrice,
});

describe('idempotency keeper', () => {
  it('gives one basket one key, a changed basket a new one, and frees the key once settled', () => {
    let n = 0;
    const keeper = new IdempotencyKeeper(() => `key-${++n}`);
    const basket = { registerId: 'reg', customerId: undefined, items: [line('p1', 2, 10)], total: 20 };
    const first = keeper.keyFor(basketFingerprint(basket));
    expect(keeper.keyFor(basketFingerprint({ ...basket, items: [line('p1', 2, 10)] }))).toBe(first);
    const more = keeper.keyFor(basketFingerprint({ ...basket, items: [line('p1', 3, 10)], total: 30 }));
    expect(more).not.toBe(first);
    keeper.settle(first);
    expect(keeper.keyFor(basketFingerprint(basket))).toBe('key-3');
    expect(keeper.keyFor(basketFingerprint({ ...basket, items: [line('p1', 3, 10)], total: 30 }))).toBe(more);
  });

  it('fingerprints the register, customer, lines and total in cents as JSON text', () => {
    expect(basketFingerprint({ registerId: 'reg', customerId: 'c1', items: [line('p1', 2, 10.5)], total: 24.57 })).toBe(
      '["reg","c1",[["p1",2,10.5]],2457]',
    );
    expect(basketFingerprint({ registerId: 'reg', customerId: undefined, items: [], total: 0 })).toBe('["reg",null,[],0]');
  });

  it('uses the page random UUID by default', () => {
    const key = new IdempotencyKeeper().keyFor('x');
    expect(key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe('confirming the tenders', () => {
  const rules = { skipPaymentConfirmation: false, requireCardLast4: true, split: false, cashTendered: '' };

  it('sends a skipped cash tender of 850 with its own amount, while the order counts the 1000 typed', async () => {
    const confirm = vi.fn<ConfirmPayment>();
    const source = { method: 1, cashTendered: '1000', referenceNumber: '', splitRows: [] };
    const payments = await confirmTenders(tendersOf(source, 850, false), { ...rules, skipPaymentConfirmation: true, cashTendered: '1000' }, confirm);
    expect(confirm).not.toHaveBeenCalled();
    expect(payments).toEqual([{ method: 1, amount: 850, amountPaid: 850, changeAmount: 0 }]);
    const body = orderBody('k', { items: [], customerId: undefined, subtotal: 850, tax: 0, discount: 0, total: 850, couponCode: '' }, 1000, payments!);
    expect(body.amountPaid).toBe(1000);
  });

  it('asks cash then card in the order of the rows, and stops at a cancel', async () => {
    const asked: unknown[] = [];
    const answers = [{ kind: 'cash' as const, amountPaid: 600, changeAmount: 100 }, undefined];
    const confirm: ConfirmPayment = async (request) => {
      asked.push(request);
      return answers.shift();
    };
    const rows = [
      { method: 1, amount: '500', referenceNumber: '' },
      { method: 2, amount: '734.50', referenceNumber: ' R1 ' },
      { method: 1, amount: '0', referenceNumber: '' },
    ];
    const tenders = tendersOf({ method: 1, cashTendered: '900', referenceNumber: '', splitRows: rows }, 1234.5, true);
    expect(tenders.map((tender) => tender.amount)).toEqual(['500', '734.50']);
    expect(await confirmTenders(tenders, { ...rules, split: true, cashTendered: '900' }, confirm)).toBeNull();
    expect(asked).toEqual([
      { kind: 'cash', totalDue: 500, defaultAmount: 500, paymentLabel: 'Cash' },
      { kind: 'card', totalDue: 734.5, paymentLabel: 'Credit card' },
    ]);
  });

  it('starts a single cash tender from the cash typed, and passes cards and wallets through when no card digits are wanted', async () => {
    const confirm = vi.fn<ConfirmPayment>(async () => ({ kind: 'cash', amountPaid: 1500, changeAmount: 265.5 }));
    const cash = await confirmTenders(tendersOf({ method: 1, cashTendered: '1500', referenceNumber: '', splitRows: [] }, 1234.5, false), { ...rules, cashTendered: '1500' }, confirm);
    expect(confirm).toHaveBeenCalledWith({ kind: 'cash', totalDue: 1234.5, defaultAmount: 1500, paymentLabel: 'Cash' });
    expect(cash).toEqual([{ method: 1, amount: 1234.5, amountPaid: 1500, changeAmount: 265.5 }]);
    confirm.mockClear();
    const debit = await confirmTenders([{ method: 3, amount: '10.00', referenceNumber: '' }], { ...rules, requireCardLast4: false }, confirm);
    const wallet = await confirmTenders([{ method: 4, amount: '10.00', referenceNumber: 'W-9' }], rules, confirm);
    expect(confirm).not.toHaveBeenCalled();
    expect([...debit!, ...wallet!]).toEqual([
      { method: 3, amount: 10 },
      { method: 4, amount: 10, referenceNumber: 'W-9' },
    ]);
  });
});

describe('the order body', () => {
  it('matches the till’s member order, leaving out what has no value', () => {
    const basket = {
      items: [line('p1', 2, 617.25)],
      customerId: undefined,
      subtotal: 1234.5,
      tax: 0,
      discount: 0,
      total: 1234.5,
      couponCode: '  ',
    };
    const body = orderBody('key-1', basket, 1234.5, [
      { method: 1, amount: 1234.5, referenceNumber: undefined, changeAmount: 0, amountPaid: 1234.5 },
    ]);
    expect(JSON.stringify(body)).toBe(
      '{"idempotencyKey":"key-1","items":[{"id":"p1","productId":"p1","itemCode":"SKU-p1","productName":"Product p1","unitPrice":617.25,"quantity":2,"taxRate":0,"productTaxRate":null,"lineTotal":1234.5,"name":"Product p1"}],' +
        '"subtotal":1234.5,"tax":0,"discountAmount":0,"total":1234.5,"amountPaid":1234.5,"payments":[{"method":1,"amount":1234.5,"amountPaid":1234.5,"changeAmount":0}]}',
    );
    const withAll = orderBody('k', { ...basket, customerId: 'c9', couponCode: ' SAVE ' }, 1, []);
    expect(Object.keys(withAll)).toEqual(['idempotencyKey', 'customerId', 'items', 'subtotal', 'tax', 'discountAmount', 'total', 'amountPaid', 'couponCode', 'payments']);
    expect(withAll.couponCode).toBe('SAVE');
  });
});

describe('the payment confirmation', () => {
  it('keeps only the first four digits typed into the card field', () => {
    expect(cardDigits('12a34 5')).toBe('1234');
    expect(cardDigits('XXXX-XXXX-XXXX-98765')).toBe('9876');
    expect(cardDigits('XXXX-XXXX-XXXX-')).toBe('');
  });

  it('rounds the cash to cents and never gives negative change', () => {
    expect(cashFigures('1500.004', 1234.5)).toEqual({ paid: 1500, due: 1234.5, change: 265.5, enough: true });
    expect(cashFigures('1000', 1234.5)).toEqual({ paid: 1000, due: 1234.5, change: 0, enough: false });
  });

  it('answers nothing to a request displaced by a newer one, and the newer one its result', async () => {
    const confirmation = new PaymentConfirmation();
    const first = confirmation.confirmPayment({ kind: 'cash', totalDue: 10 });
    expect(confirmation.value).toBe('10.00');
    const second = confirmation.confirmPayment({ kind: 'card', totalDue: 10, defaultLast4: '4242' });
    expect(await first).toBeUndefined();
    expect(confirmation.canContinue).toBe(true);
    confirmation.value = '42';
    confirmation.submit();
    expect(confirmation.request).not.toBeNull();
    confirmation.value = '4243';
    confirmation.submit();
    expect(await second).toEqual({ kind: 'card', cardLast4: '4243' });
    expect(confirmation.request).toBeNull();
  });
});

describe('paying an open order', () => {
  it('records one payment of the total less what was paid, without a key', async () => {
    const recordPayments = vi.fn(async () => ({ status: 1 }));
    await payOpenOrder({ recordPayments }, { id: 'o1', totalAmount: 100.3, amountPaid: 40.1 }, 2);
    expect(recordPayments).toHaveBeenCalledWith('o1', { payments: [{ method: 2, amount: 60.2 }] });
  });
});
