process.env.TZ = 'Asia/Karachi';

import { describe, expect, it } from 'vitest';
import {
  calendarEntryOf,
  calendarStatusLabel,
  entryCountText,
  readCalendar,
  staffGroups,
  UNEXPECTED_CALENDAR,
} from '../../src/core/screens/salon/salonCalendar';
import { dayBounds } from '../../src/core/screens/salon/salonRules';

const DAY = dayBounds('2026-05-01');
const AT = '2026-05-01T05:00:00.000Z';
const x = { id: 'x', scheduledAt: AT };

describe('calendar answers', () => {
  it.each([
    ['a list', [x], ['x']],
    ['items', { items: [x] }, ['x']],
    ['appointments', { appointments: [x] }, ['x']],
    ['slots before items', { slots: [], items: [x] }, []],
    ['data', { data: [x] }, ['x']],
  ])('%s is read', (_, answer, ids) => {
    const read = readCalendar(answer, DAY, 'loc-1');
    expect(read.error).toBeNull();
    expect(read.entries.map((entry) => entry.appointmentId)).toEqual(ids);
  });

  it.each([
    ['rows', { rows: [x] }],
    ['a text', 'calendar'],
    ['null', null],
  ])('%s is unexpected', (_, answer) => {
    expect(readCalendar(answer, DAY, 'loc-1')).toEqual({ entries: [], error: UNEXPECTED_CALENDAR });
  });

  it('keeps only the day and location asked for', () => {
    const answer = [
      { id: 'today', scheduledAt: AT, locationId: 'loc-1' },
      { id: 'yesterday', scheduledAt: '2026-04-30T05:00:00.000Z', locationId: 'loc-1' },
      { id: 'elsewhere', scheduledAt: AT, locationId: 'loc-2' },
    ];
    expect(readCalendar(answer, DAY, 'loc-1').entries.map((entry) => entry.appointmentId)).toEqual(['today']);
  });
});

describe('calendar entries', () => {
  const minutes = (entry: ReturnType<typeof calendarEntryOf>) => (entry!.endMs - entry!.startMs) / 60_000;

  it('drops an entry without a start it can read', () => {
    expect(calendarEntryOf({ id: 'a' }, 0)).toBeNull();
    expect(calendarEntryOf({ id: 'a', start: 'soon' }, 0)).toBeNull();
    expect(calendarEntryOf('text', 0)).toBeNull();
  });

  it('starts from start, scheduledAt or startsAt, as text, number or date', () => {
    expect(calendarEntryOf({ startsAt: AT }, 0)?.start).toBe(AT);
    expect(calendarEntryOf({ start: Date.parse(AT) }, 0)?.start).toBe(AT);
    expect(calendarEntryOf({ start: new Date(AT), scheduledAt: '2026-05-02T00:00:00Z' }, 0)?.start).toBe(AT);
  });

  it.each([
    ['no end and no duration', {}, 60],
    ['duration 0', { durationMinutes: 0 }, 1],
    ['duration 45', { durationMinutes: 45 }, 45],
    ['an end', { end: '2026-05-01T05:20:00.000Z', durationMinutes: 90 }, 20],
    ['endsAt', { endsAt: '2026-05-01T05:30:00.000Z' }, 30],
  ])('%s', (_, fields, length) => {
    expect(minutes(calendarEntryOf({ start: AT, ...fields }, 0))).toBe(length);
  });

  it.each([
    [{ staffName: '  Sara  ', staffId: 's1' }, 's1', 'Sara'],
    [{}, 'unassigned', 'Unassigned staff'],
    [{ staffId: 'abcdef123456' }, 'abcdef123456', 'Staff abcdef12'],
  ])('staff of %j', (fields, staffId, staffName) => {
    expect(calendarEntryOf({ start: AT, ...fields }, 0)).toMatchObject({ staffId, staffName });
  });

  it('reads ids, names, time off and status', () => {
    expect(calendarEntryOf({ start: AT, appointmentId: 'ap', id: 'rec' }, 0)?.appointmentId).toBe('ap');
    expect(calendarEntryOf({ start: AT, staffId: 's1' }, 3)?.appointmentId).toBe(`s1:${AT}:3`);
    expect(calendarEntryOf({ start: AT, isTimeOff: 'true' }, 0)?.isTimeOff).toBe(false);
    expect(calendarEntryOf({ start: AT, isTimeOff: true }, 0)?.isTimeOff).toBe(true);
    expect(calendarEntryOf({ start: AT, status: '2' }, 0)?.status).toBe(2);
    expect(calendarEntryOf({ start: AT, status: 'odd' }, 0)?.status).toBeNull();
  });

  it('groups by staff in order of first appearance, each by start', () => {
    const entries = [
      { id: 'b2', staffId: 'b', start: '2026-05-01T08:00:00Z' },
      { id: 'a1', staffId: 'a', start: '2026-05-01T06:00:00Z' },
      { id: 'b1', staffId: 'b', start: '2026-05-01T04:00:00Z' },
    ].map((raw, position) => calendarEntryOf(raw, position)!);
    expect(staffGroups(entries).map((group) => [group.staffId, group.entries.map((entry) => entry.appointmentId)])).toEqual([
      ['b', ['b1', 'b2']],
      ['a', ['a1']],
    ]);
  });

  it('labels counts and statuses', () => {
    expect([entryCountText(1), entryCountText(2), entryCountText(0)]).toEqual(['1 entry', '2 entries', '0 entries']);
    expect([5, 2, 9, null].map((status) => calendarStatusLabel(status))).toEqual(['No-show', 'In progress', '9', '']);
  });
});
