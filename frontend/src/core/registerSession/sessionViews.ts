import { finiteOr0, roundMoney } from '../format/money';
import type { RegisterSession } from './registerSessionStore.svelte';

// What the register screen and the register session panel show of a session, as plain values.

export const MINUS = '\u2212';

const two = (value: number) => String(value).padStart(2, '0');

// Milliseconds since the epoch of an ISO text, or null when it cannot be read.
export function timeOf(text: unknown): number | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const time = Date.parse(text);
  return Number.isFinite(time) ? time : null;
}

export interface ClockText {
  // Hours (not capped at 24) and minutes: "26:05".
  main: string;
  // The seconds, shown smaller: ":30".
  seconds: string;
}

// The running time of a session opened at `openedAt`; an unreadable or future opening reads 0.
export function sessionClock(openedAt: unknown, now: number): ClockText {
  const opened = timeOf(openedAt);
  const elapsed = opened === null ? 0 : Math.max(0, Math.floor((now - opened) / 1000));
  const hours = Math.floor(elapsed / 3600);
  const minutes = Math.floor((elapsed % 3600) / 60);
  return { main: `${two(hours)}:${two(minutes)}`, seconds: `:${two(elapsed % 60)}` };
}

export interface Figure {
  label: string;
  // '+' or '−' before the amount, or none.
  sign: '' | '+' | typeof MINUS;
  amount: number;
}

// The running view's lines above "Expected in drawer": refunds only when there are some,
// movements only when they do not cancel out.
export function runningLines(session: RegisterSession): Figure[] {
  const lines: Figure[] = [
    { label: 'Cash at open', sign: '', amount: finiteOr0(session.openingFloat) },
    { label: 'Cash sales', sign: '+', amount: finiteOr0(session.cashSales) },
  ];
  const refunds = finiteOr0(session.cashRefunds);
  if (refunds > 0) lines.push({ label: 'Cash refunds', sign: MINUS, amount: refunds });
  const net = roundMoney(finiteOr0(session.cashIn) - finiteOr0(session.cashOut));
  if (net !== 0) lines.push({ label: 'Cash movements', sign: net > 0 ? '+' : MINUS, amount: Math.abs(net) });
  return lines;
}

export type VarianceKind = 'Balanced' | 'Over' | 'Short';

// Less than half a cent either way is a balanced drawer.
export function varianceBadge(variance: unknown): { kind: VarianceKind; amount: number } {
  const value = finiteOr0(variance);
  if (Math.abs(value) < 0.005) return { kind: 'Balanced', amount: 0 };
  return { kind: value > 0 ? 'Over' : 'Short', amount: Math.abs(value) };
}

export function historyTitle(count: number): string {
  return `Last ${count} session${count === 1 ? '' : 's'}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const clockTime = (time: number) => {
  const date = new Date(time);
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
};

// "14 Dec 09:00 → 17:30" in local time; "—" when the opening cannot be read.
export function sessionSpan(session: RegisterSession): string {
  const opened = timeOf(session.openedAt);
  if (opened === null) return '—';
  const date = new Date(opened);
  const closed = timeOf(session.closedAt);
  const start = `${date.getDate()} ${MONTHS[date.getMonth()]} ${clockTime(opened)}`;
  return closed === null ? start : `${start} → ${clockTime(closed)}`;
}

export interface HistoryCard {
  id: string;
  span: string;
  badge: { kind: VarianceKind; amount: number };
  openingFloat: number;
  cashSales: number;
  expectedCash: number;
  countedCash: number;
}

export function historyCard(session: RegisterSession): HistoryCard {
  return {
    id: String(session.id),
    span: sessionSpan(session),
    badge: varianceBadge(session.variance),
    openingFloat: finiteOr0(session.openingFloat),
    cashSales: finiteOr0(session.cashSales),
    expectedCash: finiteOr0(session.expectedCash),
    countedCash: finiteOr0(session.countedCash),
  };
}

// The answer of the recent list as sessions; anything but a list is no history.
export function sessionList(answer: unknown): RegisterSession[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((entry): entry is RegisterSession => entry !== null && typeof entry === 'object' && !Array.isArray(entry));
}

export interface ZSummary {
  opening: number;
  allSales: number;
  allRefunds: number;
  movements: number;
  expected: number;
  cashSales: number;
  cashRefunds: number;
  nonCashSales: number;
  nonCashRefunds: number;
}

const present = (value: unknown) => value !== undefined && value !== null;

// The register screen's figures; all-method totals fall back to the cash ones when absent.
export function zSummary(session: RegisterSession): ZSummary {
  return {
    opening: finiteOr0(session.openingFloat),
    allSales: finiteOr0(present(session.totalSales) ? session.totalSales : session.cashSales),
    allRefunds: finiteOr0(present(session.totalRefunds) ? session.totalRefunds : session.cashRefunds),
    movements: roundMoney(finiteOr0(session.cashIn) - finiteOr0(session.cashOut)),
    expected: finiteOr0(session.expectedCash),
    cashSales: finiteOr0(session.cashSales),
    cashRefunds: finiteOr0(session.cashRefunds),
    nonCashSales: finiteOr0(session.nonCashSales),
    nonCashRefunds: finiteOr0(session.nonCashRefunds),
  };
}

export interface PaymentSourceRow {
  method: string;
  sales: number;
  refunds: number;
  net: number;
}

// One row per entry of the session's payment breakdown (the local service sends none).
export function paymentSources(session: RegisterSession): PaymentSourceRow[] {
  const entries = Array.isArray(session.paymentBreakdown) ? session.paymentBreakdown : [];
  return entries.map((entry) => {
    const sales = finiteOr0(present(entry.sales) ? entry.sales : entry.total);
    const refunds = finiteOr0(entry.refunds);
    return { method: String(entry.method), sales, refunds, net: present(entry.net) ? finiteOr0(entry.net) : sales - refunds };
  });
}

// 1 cash in, 2 cash out, 3 payout, 4 safe drop, in the order the screen offers them.
export const MOVEMENT_TYPES: ReadonlyArray<{ value: number; label: string }> = [
  { value: 1, label: 'Cash in' },
  { value: 2, label: 'Cash out' },
  { value: 3, label: 'Payout' },
  { value: 4, label: 'Safe drop' },
];

export const MANUAL_MOVEMENT_REASON = 'Manual cash movement';
export const PERMISSION_CASH_MOVEMENT = 'cash.movement.create';

// A number field's value as money to send: empty, unreadable or negative-zero all send 0.
export function amountOf(value: unknown): number {
  return finiteOr0(value) || 0;
}
