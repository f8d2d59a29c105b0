import {
  DEFAULT_DURATION_MINUTES,
  STATUS_LABELS,
  STATUS_NO_SHOW,
  text,
  timeOf,
  withinDay,
  type DayBounds,
  type SalonRecord,
} from './salonRules';

// The salon calendar's entries: bookings and blocked time of each staff member on one day.

export const UNEXPECTED_CALENDAR = 'Calendar returned an unexpected response.';
export const UNASSIGNED = 'unassigned';
const LIST_KEYS = ['slots', 'items', 'appointments', 'data'] as const;
const MINUTE_MS = 60_000;

export interface CalendarEntry {
  start: string;
  end: string;
  startMs: number;
  endMs: number;
  staffId: string;
  staffName: string;
  appointmentId: string;
  customerName: string;
  serviceName: string;
  isTimeOff: boolean;
  status: number | null;
  locationId: string;
}

export interface StaffGroup {
  staffId: string;
  staffName: string;
  entries: CalendarEntry[];
}

// The list an answer holds: the answer itself, else the first of its list members; null for
// anything else.
export function calendarList(data: unknown): unknown[] | null {
  if (Array.isArray(data)) return data;
  if (data === null || typeof data !== 'object') return null;
  const record = data as SalonRecord;
  for (const key of LIST_KEYS) {
    if (Array.isArray(record[key])) return record[key] as unknown[];
  }
  return null;
}

function firstTime(record: SalonRecord, keys: readonly string[]): number | null {
  for (const key of keys) {
    const time = timeOf(record[key]);
    if (time !== null) return time;
  }
  return null;
}

function statusNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value.trim());
    return Number.isFinite(number) ? number : null;
  }
  return null;
}

// One entry of the answer at `position`; null when it has no start that can be read.
export function calendarEntryOf(raw: unknown, position: number): CalendarEntry | null {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const record = raw as SalonRecord;
  const startMs = firstTime(record, ['start', 'scheduledAt', 'startsAt']);
  if (startMs === null) return null;
  let endMs = firstTime(record, ['end', 'endsAt']);
  if (endMs === null) {
    const given = record.durationMinutes;
    const minutes =
      given === null || given === undefined || given === '' || !Number.isFinite(Number(given))
        ? DEFAULT_DURATION_MINUTES
        : Math.max(1, Number(given));
    endMs = startMs + minutes * MINUTE_MS;
  }
  const start = new Date(startMs).toISOString();
  const staffId = text(record.staffId).trim() || UNASSIGNED;
  const ownName = text(record.staffName).trim();
  const staffName = ownName || (staffId === UNASSIGNED ? 'Unassigned staff' : `Staff ${staffId.slice(0, 8)}`);
  return {
    start,
    end: new Date(endMs).toISOString(),
    startMs,
    endMs,
    staffId,
    staffName,
    appointmentId: text(record.appointmentId) || text(record.id) || `${staffId}:${start}:${position}`,
    customerName: text(record.customerName).trim(),
    serviceName: text(record.serviceName).trim(),
    isTimeOff: record.isTimeOff === true,
    status: statusNumber(record.status),
    locationId: text(record.locationId),
  };
}

export type CalendarRead = { entries: CalendarEntry[]; error: null } | { entries: []; error: string };

// The entries of the day and location asked for, from whatever shape the answer has.
export function readCalendar(data: unknown, bounds: DayBounds, locationId: string): CalendarRead {
  const list = calendarList(data);
  if (list === null) return { entries: [], error: UNEXPECTED_CALENDAR };
  const entries = list
    .map((raw, position) => calendarEntryOf(raw, position))
    .filter((entry): entry is CalendarEntry => entry !== null);
  return {
    entries: withinDay(entries, bounds, locationId, (entry) => ({ start: entry.startMs, locationId: entry.locationId })),
    error: null,
  };
}

// One group per staff member in order of first appearance; each group by start.
export function staffGroups(entries: readonly CalendarEntry[]): StaffGroup[] {
  const groups = new Map<string, StaffGroup>();
  for (const entry of entries) {
    let group = groups.get(entry.staffId);
    if (!group) {
      group = { staffId: entry.staffId, staffName: entry.staffName, entries: [] };
      groups.set(entry.staffId, group);
    }
    group.entries.push(entry);
  }
  for (const group of groups.values()) group.entries.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
  return [...groups.values()];
}

export function entryCountText(count: number): string {
  return `${count} ${count === 1 ? 'entry' : 'entries'}`;
}

export function calendarStatusLabel(status: number | null): string {
  if (status === null) return '';
  return status === STATUS_NO_SHOW ? 'No-show' : (STATUS_LABELS[status] ?? String(status));
}
