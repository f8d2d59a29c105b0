import { finiteOr0 } from '../../format/money';

// How the customers screen reads what the till answers: records synced from other tills and
// older stores name their fields in camelCase or snake_case, and any list may be missing.

export type Entry = Readonly<Record<string, unknown>>;

export function recordOf(value: unknown): Entry {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Entry) : {};
}

const snakeOf = (key: string) => key.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);

// The field under its camelCase key, else under its snake_case twin.
export function field(entry: Entry, key: string): unknown {
  const value = entry[key];
  return value === undefined || value === null ? entry[snakeOf(key)] : value;
}

export function textField(entry: Entry, key: string): string {
  const value = field(entry, key);
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

const nonBlank = (text: string) => text.trim() !== '';

// `name`, else first and last name, else the phone number, else "Customer".
export function displayName(customer: Entry): string {
  const name = textField(customer, 'name');
  if (nonBlank(name)) return name;
  const joined = [textField(customer, 'firstName'), textField(customer, 'lastName')].join(' ').trim();
  if (joined !== '') return joined;
  const phone = textField(customer, 'phoneNumber');
  return nonBlank(phone) ? phone : 'Customer';
}

export const customerId = (customer: Entry) => textField(customer, 'id');
export const pointsOf = (customer: Entry) => Math.floor(finiteOr0(field(customer, 'loyaltyPoints')));
export const creditOf = (customer: Entry) => finiteOr0(field(customer, 'storeCreditCents')) / 100;

// The amount typed in major units as whole cents; 0 when it is not a number.
export function amountToCents(typed: string): number {
  return Math.round(finiteOr0(typed) * 100);
}

// The current tags first, then each typed one (split at commas, trimmed, blanks dropped), each once.
export function tagUnion(current: readonly string[], typed: string): string[] {
  const tags: string[] = [];
  for (const tag of [...current, ...typed.split(',').map((part) => part.trim())]) {
    if (tag !== '' && !tags.includes(tag)) tags.push(tag);
  }
  return tags;
}

function dateOf(value: unknown): Date | null {
  if (typeof value === 'number' && Number.isFinite(value)) return new Date(value);
  if (typeof value === 'string' && value.trim() !== '') {
    const date = new Date(/^\d+$/.test(value.trim()) ? Number(value) : value);
    return Number.isNaN(date.getTime()) ? null : date;
  }
  return null;
}

const isMissing = (value: unknown) => value === undefined || value === null || value === '';

// Local date and time; "Not recorded" when there is none; a time that cannot be read, as it came.
export function timeText(value: unknown): string {
  if (isMissing(value)) return 'Not recorded';
  const date = dateOf(value);
  return date ? date.toLocaleString() : String(value);
}

// The local date of a last visit, or "No visits yet".
export function lastVisitText(value: unknown): string {
  if (isMissing(value)) return 'No visits yet';
  const date = dateOf(value);
  return date ? date.toLocaleDateString() : String(value);
}

export interface Profile {
  customer: Entry | null;
  orders: Entry[];
  consents: Entry[];
  tags: Entry[];
  notes: Entry[];
  history: Entry[];
  storeCreditLedger: Entry[];
  notifications: Entry[];
}

const listOf = (value: unknown): Entry[] => (Array.isArray(value) ? value.map(recordOf) : []);

export function readProfile(data: unknown): Profile {
  const profile = recordOf(data);
  const customer = field(profile, 'customer');
  return {
    customer: customer !== null && typeof customer === 'object' && !Array.isArray(customer) ? recordOf(customer) : null,
    orders: listOf(field(profile, 'orders')),
    consents: listOf(field(profile, 'consents')),
    tags: listOf(field(profile, 'tags')),
    notes: listOf(field(profile, 'notes')),
    history: listOf(field(profile, 'history')),
    storeCreditLedger: listOf(field(profile, 'storeCreditLedger')),
    notifications: listOf(field(profile, 'notifications')),
  };
}

// A profile of only the customer's orders, when the whole profile could not be read.
export function ordersOnlyProfile(orders: unknown): Profile {
  return readProfile({ orders: Array.isArray(orders) ? orders : [] });
}

export const tagTexts = (profile: Profile) => profile.tags.map((entry) => textField(entry, 'tag')).filter(nonBlank);

export interface ActivityLine {
  text: string;
  noteType: string;
  time: string;
}

// A note or a history entry: its text, its type and its time.
export function activityLine(entry: Entry): ActivityLine {
  const text = textField(entry, 'note') || textField(entry, 'title');
  const time = isMissing(field(entry, 'createdAt')) ? field(entry, 'occurredAt') : field(entry, 'createdAt');
  return { text: text || 'Customer activity', noteType: textField(entry, 'noteType'), time: timeText(time) };
}

export interface NotificationLine {
  id: string;
  title: string;
  state: string;
}

export function notificationLine(entry: Entry): NotificationLine {
  const title = textField(entry, 'subject') || textField(entry, 'body') || 'Notification';
  const state = `${textField(entry, 'status') || 'queued'} | ${textField(entry, 'channel') || 'in-app'}`;
  return { id: textField(entry, 'id'), title, state };
}

export interface LedgerLine {
  label: string;
  amount: number;
}

export function ledgerLine(entry: Entry): LedgerLine {
  const label = textField(entry, 'reason') || textField(entry, 'direction') || 'credit';
  return { label, amount: finiteOr0(field(entry, 'amountCents')) / 100 };
}

export interface OrderLine {
  id: string;
  label: string;
  time: string;
  total: number;
}

export function orderLine(entry: Entry): OrderLine {
  const id = textField(entry, 'id');
  return {
    id,
    label: textField(entry, 'receiptNumber') || id,
    time: timeText(field(entry, 'createdAt')),
    total: finiteOr0(field(entry, 'totalAmount')),
  };
}

// Where a message to the customer goes: the phone, else the e-mail, else nowhere yet.
export function destinationOf(customer: Entry): string {
  return textField(customer, 'phoneNumber') || textField(customer, 'email') || '';
}
