import { describe, expect, it } from 'vitest';
import { padReceipt } from '../../src/core/orderPad/padReceipt';
import { receiptCardModel } from '../../src/core/receipts/receiptCard';
import { paymentLabel, restaurantPaymentLabel } from '../../src/core/receipts/receiptDocument';

const details = { orderType: 2, guestCount: 2, seatLabel: 'Table T1', paymentMethod: 1 as const };
const line = { productName: 'Karahi', quantity: 1, unitPrice: 1000, lineTotal: 1000, taxRate: 0 };
const payment = (amount: number) => ({ method: 2, amount });

describe('the order pad bill', () => {
  it.each([
    ['an open tab built from the order', { id: 'o1', totalAmount: 1000, amountPaid: 0, items: [line], payments: [] }, '', 'Unpaid'],
    ['an open tab the till printed', { id: 'o1', printReceipt: { items: [line], total: 1000, amountPaid: 0, paymentStatus: 'Unpaid' } }, '', 'Unpaid'],
    ['a charged tab', { id: 'o1', totalAmount: 1000, amountPaid: 1000, items: [line], payments: [payment(1000)] }, 'Card', 'Paid'],
  ])('%s names the way it was paid only when it was', (_case, answer, method, status) => {
    const receipt = padReceipt(answer, details);
    expect(paymentLabel(receipt)).toBe(method);
    expect(restaurantPaymentLabel(receipt)).toBe(method);
    const rows = receiptCardModel(receipt).rows;
    expect(rows.find(([label]) => label === 'Payment:')?.[1] ?? '').toBe(method);
    expect(rows.find(([label]) => label === 'Status:')?.[1]).toBe(status);
  });
});
