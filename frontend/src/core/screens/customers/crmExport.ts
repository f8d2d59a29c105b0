import { csvCell } from '../../files/csv';
import { displayName, field, textField, type Entry, type Profile } from './customerReaders';

// The two CSV files the customers screen saves: one customer's CRM record and the outbound queue.

export const crmFileName = (customerId: string) => `customer-${customerId}-crm.csv`;
export const QUEUE_FILE_NAME = 'outbound-notifications.csv';

const csvText = (rows: ReadonlyArray<readonly unknown[]>) => rows.map((row) => row.map(csvCell).join(',')).join('\n');

// Times leave as the till wrote them.
const raw = (entry: Entry, key: string) => {
  const value = field(entry, key);
  return value === undefined || value === null ? '' : value;
};

export function crmCsv(customer: Entry, profile: Profile | null): string {
  const rows: unknown[][] = [
    ['section', 'name', 'value', 'createdAt'],
    ['profile', 'name', displayName(customer), ''],
    ['profile', 'phoneNumber', textField(customer, 'phoneNumber'), ''],
    ['profile', 'email', textField(customer, 'email'), ''],
  ];
  for (const tag of profile?.tags ?? []) rows.push(['tag', raw(tag, 'tag'), '', raw(tag, 'createdAt')]);
  for (const consent of profile?.consents ?? []) {
    rows.push(['consent', raw(consent, 'channel'), raw(consent, 'status'), raw(consent, 'updatedAt')]);
  }
  for (const note of profile?.notes ?? []) {
    rows.push(['note', raw(note, 'note'), raw(note, 'noteType'), raw(note, 'createdAt')]);
  }
  for (const entry of profile?.storeCreditLedger ?? []) {
    rows.push(['store_credit', raw(entry, 'direction'), raw(entry, 'amountCents'), raw(entry, 'createdAt')]);
  }
  return csvText(rows);
}

const QUEUE_COLUMNS = ['id', 'customerId', 'channel', 'status', 'destination', 'subject', 'createdAt'];

// The open profile's notifications, then the queue's.
export function queueCsv(profileNotifications: readonly Entry[], queue: readonly Entry[]): string {
  const rows = [...profileNotifications, ...queue].map((entry) => QUEUE_COLUMNS.map((key) => raw(entry, key)));
  return csvText([QUEUE_COLUMNS, ...rows]);
}
