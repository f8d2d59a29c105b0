import { finiteOr0 } from '../../format/money';
import { recordTime } from '../../format/recordTime';

// What the hotel screens read from their fields and from the till's hotel records.

export type Row = Record<string, unknown>;

const pad = (value: number) => String(value).padStart(2, '0');

function isBlank(value: unknown): boolean {
  return value === undefined || value === null || (typeof value === 'string' && value.trim() === '');
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

// A record's status as a number (the till answers numbers; numeric text counts too); null otherwise.
export function statusNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && /^\s*\d+\s*$/.test(value)) return Number(value);
  return null;
}

// ---- Days and times ----

// The local date of `now` as a date field holds it ("YYYY-MM-DD").
export function localDateText(now: Date): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// The date field's text `days` later (local calendar days).
export function addDays(date: string, days: number): string {
  const parts = dateParts(date);
  if (parts === null) return date;
  return localDateText(new Date(parts.year, parts.month - 1, parts.day + days));
}

function dateParts(date: string): { year: number; month: number; day: number } | null {
  const found = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!found) return null;
  const [year, month, day] = [Number(found[1]), Number(found[2]), Number(found[3])];
  const check = new Date(year, month - 1, day);
  if (check.getFullYear() !== year || check.getMonth() !== month - 1 || check.getDate() !== day) return null;
  return { year, month, day };
}

// The local start and end of the day a date field names, as ISO UTC texts; null for a field that
// holds no date.
export function dayStart(date: string): string | null {
  const parts = dateParts(date);
  return parts === null ? null : new Date(parts.year, parts.month - 1, parts.day, 0, 0, 0, 0).toISOString();
}

export function dayEnd(date: string): string | null {
  const parts = dateParts(date);
  return parts === null ? null : new Date(parts.year, parts.month - 1, parts.day, 23, 59, 59, 999).toISOString();
}

// The query of a range from the first day's local midnight to the last day's 23:59:59.999; a day
// field left empty is not sent.
export function rangeQuery(first: string, last: string): { from?: string; to?: string } {
  const query: { from?: string; to?: string } = {};
  const from = dayStart(first);
  const to = dayEnd(last);
  if (from !== null) query.from = from;
  if (to !== null) query.to = to;
  return query;
}

export function dayRange(date: string): { from?: string; to?: string } {
  return rangeQuery(date, date);
}

export function checkInOf(reservation: Row): Date | null {
  return recordTime(isBlank(reservation.checkIn) ? reservation.checkInAt : reservation.checkIn);
}

export function checkOutOf(reservation: Row): Date | null {
  return recordTime(isBlank(reservation.checkOut) ? reservation.checkOutAt : reservation.checkOut);
}

export function dateTimeText(date: Date | null): string {
  return date === null ? '—' : date.toLocaleString();
}

export function dateText(date: Date | null): string {
  return date === null ? '—' : date.toLocaleDateString();
}

// A date-and-time field's value ("YYYY-MM-DDTHH:mm") for a local date at a local hour.
export function localDateTimeValue(date: string, hour: number): string {
  return `${date}T${pad(hour)}:00`;
}

// A date-and-time field's local value as an ISO UTC text; an empty or unreadable value is `now`.
export function isoOfLocal(value: string, now: Date): string {
  const found = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value.trim());
  if (found) {
    const [year, month, day, hour, minute, second] = found.slice(1).map((part) => Number(part ?? 0));
    const date = new Date(year, month - 1, day, hour, minute, second);
    const exact = date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day;
    if (exact && hour < 24 && minute < 60 && second < 60) return date.toISOString();
  }
  return now.toISOString();
}

// ---- Labels ----

// Room states by the record engine's numbers, which the till stores and other tills sync.
export const ROOM_STATUSES: ReadonlyArray<{ status: number; label: string; tone: string }> = [
  { status: 1, label: 'Available', tone: 'border-emerald-200 bg-emerald-50 text-emerald-800' },
  { status: 2, label: 'Occupied', tone: 'border-blue-200 bg-blue-50 text-blue-800' },
  { status: 3, label: 'Dirty', tone: 'border-slate-300 bg-slate-100 text-slate-800' },
  { status: 4, label: 'Out of order', tone: 'border-red-200 bg-red-50 text-red-800' },
  { status: 5, label: 'Reserved', tone: 'border-amber-200 bg-amber-50 text-amber-800' },
];

const RESERVATION_LABELS: Readonly<Record<number, string>> = {
  1: 'Tentative',
  2: 'Confirmed',
  3: 'Checked in',
  4: 'Checked out',
  5: 'No-show',
  6: 'Cancelled',
};

const TASK_LABELS: Readonly<Record<number, string>> = { 1: 'Pending', 2: 'In progress', 3: 'Done', 4: 'Skipped' };

function labelOf(table: Readonly<Record<number, string>>, value: unknown): string {
  const status = statusNumber(value);
  return (status !== null ? table[status] : undefined) ?? textOf(value);
}

export const reservationStatusLabel = (value: unknown) => labelOf(RESERVATION_LABELS, value);
export const taskStatusLabel = (value: unknown) => labelOf(TASK_LABELS, value);

// The button a housekeeping task offers: pending tasks start, tasks in progress complete.
export function taskAction(value: unknown): 'Start' | 'Complete' | null {
  const status = statusNumber(value);
  return status === 1 ? 'Start' : status === 2 ? 'Complete' : null;
}

// ---- Rooms and reservations ----

export function isActiveRoom(room: Row): boolean {
  const flag = room.isActive;
  return flag !== undefined && flag !== null && flag !== 0 && flag !== false;
}

// One tile per room state, in order, counting the active rooms of every location.
export function roomTiles(rooms: readonly Row[]): Array<{ status: number; label: string; tone: string; count: number }> {
  return ROOM_STATUSES.map((entry) => ({
    ...entry,
    count: rooms.filter((room) => isActiveRoom(room) && statusNumber(room.status) === entry.status).length,
  }));
}

export const arrivalsOf = (reservations: readonly Row[]) =>
  reservations.filter((entry) => {
    const status = statusNumber(entry.status);
    return status === 1 || status === 2;
  });

export const inHouseOf = (reservations: readonly Row[]) => reservations.filter((entry) => statusNumber(entry.status) === 3);

// The guest a stay is shown by; the reservations table goes no further than the number.
export function guestOf(reservation: Row): string {
  for (const field of ['guestName', 'reservationNumber', 'id']) {
    if (!isBlank(reservation[field])) return textOf(reservation[field]);
  }
  return '';
}

export function bookedGuestOf(reservation: Row): string {
  for (const field of ['guestName', 'reservationNumber']) {
    if (!isBlank(reservation[field])) return textOf(reservation[field]);
  }
  return '';
}

// The stays of a store: those of `locationId` and those of no location; every stay without one.
export function staysAt(reservations: readonly Row[], locationId: string): Row[] {
  if (locationId === '') return [...reservations];
  return reservations.filter((entry) => isBlank(entry.locationId) || textOf(entry.locationId) === locationId);
}

// The first 8 characters of a folio id and "…", or "—" without one.
export function folioShort(folioId: unknown): string {
  const id = textOf(folioId);
  return id === '' ? '—' : `${id.slice(0, 8)}…`;
}

export function folioIdOf(reservation: Row | null): string {
  return reservation === null ? '' : textOf(reservation.folioId);
}

// ---- Folios ----

export interface FolioLine {
  id: string;
  description: string;
  amount: number;
}

export interface FolioView {
  balance: number;
  currency: string;
  charges: FolioLine[];
  payments: FolioLine[];
}

function objectOf(value: unknown): Row | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Row) : null;
}

function listOf(value: unknown): Row[] {
  return Array.isArray(value) ? value.filter((entry): entry is Row => objectOf(entry) !== null) : [];
}

// A folio answer: the folio under `folio` (or `Folio`) or the answer itself, with its charges
// and payments beside it.
export function folioView(answer: unknown): FolioView {
  const whole = objectOf(answer) ?? {};
  const folio = objectOf(whole.folio) ?? objectOf(whole.Folio) ?? whole;
  const charges = whole.charges ?? whole.Charges ?? folio.charges ?? folio.Charges;
  const payments = whole.payments ?? whole.Payments ?? folio.payments ?? folio.Payments;
  return {
    balance: finiteOr0(folio.balance),
    currency: textOf(folio.currency),
    charges: listOf(charges).map((charge) => ({
      id: textOf(charge.id),
      description: textOf(charge.description),
      amount: finiteOr0(isBlank(charge.totalAmount) ? charge.amount : charge.totalAmount),
    })),
    payments: listOf(payments).map((payment) => ({ id: textOf(payment.id), description: 'Payment', amount: finiteOr0(payment.amount) })),
  };
}

export const amountText = (amount: number) => finiteOr0(amount).toFixed(2);

// ---- New reservations ----

export const LOCATION_FIRST = 'Select a store in the header first.';
export const BOOKING_INCOMPLETE = 'Guest name and room type are required.';
// Where the hotel's set-up comes from, in the README's words ("What the till does not do").
export const HOTEL_SETUP_SOURCE =
  "Room types, rooms and rate plans are made only in the business's back office in the maker's cloud and reach this till when it syncs. Until they exist, Reservations has nothing to book.";
export const NO_RATE_PLAN = `This room type has no rate plan on this till yet. ${HOTEL_SETUP_SOURCE}`;

export interface BookingFields {
  locationId: string;
  guestName: string;
  roomTypeId: string;
  checkIn: string;
  checkOut: string;
}

// The first rate plan of the room type, or null.
export function ratePlanFor(ratePlans: readonly Row[], roomTypeId: string): Row | null {
  if (roomTypeId === '') return null;
  return ratePlans.find((plan) => textOf(plan.roomTypeId) === roomTypeId) ?? null;
}

// The body of a walk-in or phone booking, or the sentence that says what is missing.
export function bookingBody(
  fields: BookingFields,
  ratePlans: readonly Row[],
  now: Date,
): { body: Row; error?: undefined } | { error: string; body?: undefined } {
  if (fields.locationId === '') return { error: LOCATION_FIRST };
  const guestName = fields.guestName.trim();
  const plan = ratePlanFor(ratePlans, fields.roomTypeId);
  if (guestName === '' || fields.roomTypeId === '') return { error: BOOKING_INCOMPLETE };
  if (plan === null || textOf(plan.id) === '') return { error: NO_RATE_PLAN };
  return {
    body: {
      locationId: fields.locationId,
      guestName,
      roomTypeId: fields.roomTypeId,
      ratePlanId: textOf(plan.id),
      checkIn: isoOfLocal(fields.checkIn, now),
      checkOut: isoOfLocal(fields.checkOut, now),
      adults: 1,
      children: 0,
      status: 2,
    },
  };
}

// The signed-in user's id, or '' when the session holds none.
export function userIdOf(user: Row | null | undefined): string {
  return textOf(user?.id).trim();
}
