import type { OrdersApi } from '../api/resources/orders';
import { finiteOr0, roundMoney } from '../format/money';

// Settling an order left open (the transactions screen): one payment of what is still owed. No
// key goes with it: the till itself refuses an order already paid or voided.
export function payOpenOrder(
  orders: Pick<OrdersApi, 'recordPayments'>,
  order: { id: string; totalAmount?: unknown; amountPaid?: unknown },
  method: number,
): Promise<Record<string, unknown>> {
  const amount = roundMoney(finiteOr0(order.totalAmount) - finiteOr0(order.amountPaid));
  return orders.recordPayments(order.id, { payments: [{ method, amount }] });
}
