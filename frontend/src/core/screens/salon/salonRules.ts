import { finiteOr0, roundMoney } from '../../format/money';
import { dateRangeToUtcIso } from '../reports/reportDates';

// The salon's appointments as the screens read them, the day they are shown for, and the bodies
// the screens send.

export const STATUS_SCHEDULED = 1;
export const STATUS_IN_PROGRESS = 2;
export const STATUS_COMPLETED = 3;
export const STATUS_CANCELLED = 4;
export const STATUS_NO_SHOW = 5;

export const STATUS_LABELS: Readonly<Record<number, string>> = {
  1: 'Scheduled',
  2: 'In progress',
  3: 'Completed',
  4: 'Cancelled',
  5: 'No show',
};

// The buttons of a visit, in order: each sets its status.
export const STATUS_BUTTONS: ReadonlyArray<readonly [number, string]> = [
  [STATUS_IN_PROGRESS, 'In progress'],
  [STATUS_COMPLETED, 'Completed'],
  [STATUS_CANCELLED, 'Cancelled'],
  [STATUS_NO_SHOW, 'No show'],
];

export const DEFAULT_DURATION_MINUTES = 60;
export const CASH = 1;

export type SalonRecord = Record<string, unknown>;

export interface Appointment {
  id: string;
  locationId: string;
  status: number | string | null;
  serviceName: string;
  servicePrice: number;
  // Milliseconds since the epoch; null when the record's time cannot be read.
  scheduledAt: number | null;
  durationMinutes: number;
  customerId: string;
  customerName: string;
  notes: string;
  deposit: number;
  orderId: string;
}

export interface DayBounds {
  from: string;
  to: string;
  fromMs: number;
  toMs: number;
}

export function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// A time as the industry records carry it: milliseconds, a date-time text or a date.
export function timeOf(value: unknown): number | null {
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value.getTime() : null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const trimmed = value.trim();
    const parsed = /^-?\d+(?:\.\d+)?$/.test(trimmed) ? Number(trimmed) : Date.parse(trimmed);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

// A status number as it is, a numeric text as its number, a word as it came, else none.
export function statusOf(value: unknown): number | string | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value.trim());
    return Number.isFinite(number) ? number : value.trim();
  }
  return null;
}

export function statusLabel(status: number | string | null): string {
  if (status === null) return '';
  return typeof status === 'number' ? (STATUS_LABELS[status] ?? String(status)) : status;
}

export function appointmentOf(record: SalonRecord): Appointment {
  const duration = record.durationMinutes;
  return {
    id: text(record.id),
    locationId: text(record.locationId),
    status: statusOf(record.status),
    serviceName: text(record.serviceName),
    servicePrice: finiteOr0(record.servicePrice),
    scheduledAt: timeOf(record.scheduledAt),
    durationMinutes:
      duration === null || duration === undefined || duration === '' ? DEFAULT_DURATION_MINUTES : finiteOr0(duration),
    customerId: text(record.customerId),
    customerName: text(record.customerName),
    notes: text(record.notes),
    deposit: finiteOr0(record.deposit),
    orderId: text(record.orderId),
  };
}

// A day as the date field gives it: "YYYY-MM-DD".
export const isDay = (day: string) => /^\d{4}-\d{2}-\d{2}$/.test(day);

// From local midnight of the day ("YYYY-MM-DD") to its last millisecond, as the till reads them.
export function dayBounds(day: string): DayBounds {
  const { from, to } = dateRangeToUtcIso(day, day);
  return { from, to, fromMs: Date.parse(from), toMs: Date.parse(to) };
}

// The till answers its latest records whatever day and location were asked for: keep what starts
// within the day, at the chosen location when the record names one.
export function withinDay<T>(
  records: readonly T[],
  bounds: DayBounds,
  locationId: string,
  read: (record: T) => { start: number | null; locationId: string },
): T[] {
  return records.filter((record) => {
    const { start, locationId: own } = read(record);
    if (start === null || start < bounds.fromMs || start > bounds.toMs) return false;
    return own === '' || locationId === '' || own === locationId;
  });
}

export function appointmentsOfDay(records: readonly unknown[], bounds: DayBounds, locationId: string): Appointment[] {
  const appointments = records
    .filter((record): record is SalonRecord => record !== null && typeof record === 'object' && !Array.isArray(record))
    .map(appointmentOf)
    .filter((entry) => entry.id !== '');
  return withinDay(appointments, bounds, locationId, (entry) => ({ start: entry.scheduledAt, locationId: entry.locationId }));
}

export interface DayFigures {
  today: number;
  scheduled: number;
  revenue: number;
}

const isLost = (status: Appointment['status']) => status === STATUS_CANCELLED || status === STATUS_NO_SHOW;

export function dayFigures(appointments: readonly Appointment[]): DayFigures {
  return {
    today: appointments.length,
    scheduled: appointments.filter((entry) => entry.status === STATUS_SCHEDULED).length,
    revenue: roundMoney(
      appointments.filter((entry) => !isLost(entry.status)).reduce((sum, entry) => sum + entry.servicePrice, 0),
    ),
  };
}

export interface BookingForm {
  serviceName: string;
  servicePrice: string;
  // Local date and time, "YYYY-MM-DDTHH:MM".
  scheduledAt: string;
  durationMinutes: string;
  customerSearch: string;
  customerId: string;
  customerName: string;
  notes: string;
  deposit: string;
}

const two = (value: number) => String(value).padStart(2, '0');

// The date-and-time field's value of a moment, local time.
export function localDateTime(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${two(date.getMinutes())}`;
}

export function emptyBookingForm(now: Date): BookingForm {
  return {
    serviceName: '',
    servicePrice: '0',
    scheduledAt: localDateTime(now),
    durationMinutes: String(DEFAULT_DURATION_MINUTES),
    customerSearch: '',
    customerId: '',
    customerName: '',
    notes: '',
    deposit: '0',
  };
}

const amountText = (value: string) => (value.trim() === '' ? 0 : finiteOr0(value));

// The appointment a booking sends; null when its time cannot be read.
export function bookingBody(form: BookingForm, locationId: string): Record<string, unknown> | null {
  const scheduled = new Date(form.scheduledAt);
  if (form.scheduledAt.trim() === '' || !Number.isFinite(scheduled.getTime())) return null;
  const body: Record<string, unknown> = { locationId };
  if (form.customerId !== '') body.customerId = form.customerId;
  body.serviceName = form.serviceName.trim();
  body.servicePrice = amountText(form.servicePrice);
  body.scheduledAt = scheduled.toISOString();
  body.durationMinutes = form.durationMinutes.trim() === '' ? DEFAULT_DURATION_MINUTES : finiteOr0(form.durationMinutes);
  if (form.notes.trim() !== '') body.notes = form.notes;
  body.deposit = amountText(form.deposit);
  return body;
}

// What a booking that went through leaves in the form: the time, duration and customer stay.
export function afterBooking(form: BookingForm): BookingForm {
  return { ...form, serviceName: '', notes: '', servicePrice: '0', deposit: '0' };
}

export interface AppointmentActions {
  createSale: boolean;
  remind: boolean;
}

// Owners and managers send reminders, of scheduled visits that have a customer; a visit is sold
// once, and never when it was cancelled or missed.
export function appointmentActions(appointment: Appointment, role: number): AppointmentActions {
  return {
    createSale: appointment.orderId === '' && !isLost(appointment.status),
    remind: (role === 1 || role === 2) && appointment.status === STATUS_SCHEDULED && appointment.customerId !== '',
  };
}

// The balance a service sale takes in cash: the price less the deposit, never below 0.
export function saleAmount(appointment: Appointment): number {
  return roundMoney(Math.max(0, appointment.servicePrice - appointment.deposit));
}

// What the till takes for a visit: the balance and the tax the till adds to it at the rate a line
// without a rate of its own has under the register's tax policy (each line's tax rounded to the
// cent, as the till rounds it). The screen tenders this figure, so the sale is paid in full.
export function visitTotal(appointment: Appointment, taxRate: number): number {
  const balance = saleAmount(appointment);
  const rate = Number.isFinite(taxRate) && taxRate > 0 ? taxRate : 0;
  return roundMoney(balance + roundMoney(balance * rate));
}

// The key that makes a second press for the same visit and figure answer the first sale; another
// figure (the tax policy changed) is another sale, which the till refuses for a visit already sold.
export const saleKeyOf = (appointmentId: string, total: number) =>
  `appointment-sale:${appointmentId}:${Math.round(roundMoney(total) * 100)}`;

export interface VisitTender {
  method: number;
  amount: number;
  amountPaid?: number;
  changeAmount?: number;
}

// The sale of a visit's balance, paid with `tender` (none for a visit the deposit paid in full).
// The visit's line names its booking, which the till prices (the price less the deposit) and
// marks sold with the sale: no catalog product stands for it.
export function saleBody(appointment: Appointment, taxRate: number, tender: VisitTender | null): Record<string, unknown> {
  const amount = saleAmount(appointment);
  const body: Record<string, unknown> = { idempotencyKey: saleKeyOf(appointment.id, visitTotal(appointment, taxRate)) };
  if (appointment.customerId !== '') body.customerId = appointment.customerId;
  body.appointmentId = appointment.id;
  body.items = [
    {
      productId: appointment.id,
      productName: appointment.serviceName,
      quantity: 1,
      unitPrice: amount,
      taxRate,
      lineTotal: amount,
    },
  ];
  body.discountAmount = 0;
  body.payments = tender ? [{ ...tender }] : [];
  return body;
}

// The till's order status: 1 is a sale paid in full.
export const ORDER_PAID = 1;

// Whether the till's answer is a sale of the visit paid in full; otherwise the sentence that says
// what happened, for the receptionist.
export function saleOutcome(appointment: Appointment, answer: Record<string, unknown>, money: (value: number) => string): string | null {
  const id = text(answer.id) || text(answer.orderId);
  const service = appointment.serviceName || 'the visit';
  if (id === '') return `The till did not confirm the sale of ${service}. Look for it under Transactions before selling it again.`;
  if (Number(answer.status) === ORDER_PAID) return null;
  const total = finiteOr0(answer.totalAmount ?? answer.total);
  const paid = finiteOr0(answer.amountPaid);
  return `The sale of ${service} was recorded but not paid in full: the till's total is ${money(total)} and ${money(paid)} was paid. Take the rest on the order under Transactions.`;
}

// The card's money line: what the visit costs, the deposit taken at booking and what is left.
export function visitMoneyLine(appointment: Appointment, money: (value: number) => string): string {
  return `Price ${money(appointment.servicePrice)} · Deposit ${money(appointment.deposit)} · Balance ${money(saleAmount(appointment))}`;
}

export interface ReminderOutcome {
  message: string;
  tone: 'info' | 'danger';
}

// The reminder's answer: `success` says how it went; an answer without it was accepted (the till
// queues the message), told by its channel and status.
export function reminderOutcome(data: unknown): ReminderOutcome {
  const answer = data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as SalonRecord) : {};
  const detail = text(answer.detail).trim();
  if (answer.success === false) return { message: detail || 'Failed', tone: 'danger' };
  const notification =
    answer.notification !== null && typeof answer.notification === 'object' ? (answer.notification as SalonRecord) : {};
  const channel = text(answer.channel).trim() || text(notification.channel).trim();
  const said = answer.success === true ? detail : detail || text(answer.status).trim();
  return { message: `Sent via ${channel}: ${said || 'OK'}`, tone: 'info' };
}

// Hours and minutes of a moment, local time.
export function clockText(time: number): string {
  const date = new Date(time);
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

export interface LocationChoice {
  id: string;
  isActive: boolean;
}

// The selected store location, else the first active one, else the first; '' without any.
export function salonLocationId(selectedId: string, locations: readonly LocationChoice[]): string {
  if (selectedId !== '') return selectedId;
  return (locations.find((location) => location.isActive) ?? locations[0])?.id ?? '';
}
