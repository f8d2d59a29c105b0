process.env.TZ = 'Asia/Karachi';

import { describe, expect, it } from 'vitest';
import { csvCell } from '../../src/core/files/csv';
import { crmCsv, queueCsv } from '../../src/core/screens/customers/crmExport';
import {
  activityLine,
  amountToCents,
  destinationOf,
  displayName,
  ledgerLine,
  notificationLine,
  orderLine,
  readProfile,
  tagUnion,
} from '../../src/core/screens/customers/customerReaders';

describe('customer readers', () => {
  it.each([
    [{ name: '  ', firstName: 'Amna' }, 'Amna'],
    [{ firstName: 'Amna', lastName: 'Raza' }, 'Amna Raza'],
    [{ phoneNumber: '0300' }, '0300'],
    [{ name: 'Bilal', phoneNumber: '0300' }, 'Bilal'],
    [{}, 'Customer'],
  ])('names %j as %j', (customer, expected) => {
    expect(displayName(customer)).toBe(expected);
  });

  it.each([
    ['12.34', 1234],
    ['1000', 100000],
    ['0.005', 1],
    ['abc', 0],
    ['', 0],
    ['Infinity', 0],
  ])('sends a credit of %j as %i cents', (typed, cents) => {
    expect(amountToCents(typed)).toBe(cents);
  });

  it.each([
    [['vip'], 'gold, ,vip,gold', ['vip', 'gold']],
    [[], ' a ,b,,a ', ['a', 'b']],
    [['x'], '', ['x']],
  ])('joins the tags %j with the typed %j into %j', (current, typed, expected) => {
    expect(tagUnion(current, typed)).toEqual(expected);
  });

  it.each([
    [{ note: 'Likes tea', note_type: 'general', created_at: '2025-06-09T05:00:00Z' }, 'Likes tea', 'general', new Date('2025-06-09T05:00:00Z').toLocaleString()],
    [{ title: 'Visited', occurred_at: 1749445200000 }, 'Visited', '', new Date(1749445200000).toLocaleString()],
    [{ title: 'No time' }, 'No time', '', 'Not recorded'],
    [{ note: 'Soon', createdAt: 'soon' }, 'Soon', '', 'soon'],
    [{}, 'Customer activity', '', 'Not recorded'],
  ])('reads the note or history entry %j', (entry, text, noteType, time) => {
    expect(activityLine(entry)).toEqual({ text, noteType, time });
  });

  it('reads each list entry by its camelCase key, then its snake_case twin, and a missing list as empty', () => {
    const profile = readProfile({ customer: { id: 'c1' }, orders: [{ id: 'o1', receipt_number: 'R-1', total_amount: 12.5 }], tags: 'x' });
    expect(profile.tags).toEqual([]);
    expect(profile.notifications).toEqual([]);
    expect(orderLine(profile.orders[0])).toMatchObject({ id: 'o1', label: 'R-1', total: 12.5, time: 'Not recorded' });
    expect(orderLine({ id: 'o2' }).label).toBe('o2');
    expect(ledgerLine({ direction: 'debit', amount_cents: 250 })).toEqual({ label: 'debit', amount: 2.5 });
    expect(ledgerLine({ reason: 'Manual credit', amountCents: 'x' })).toEqual({ label: 'Manual credit', amount: 0 });
    expect(ledgerLine({})).toEqual({ label: 'credit', amount: 0 });
    expect(notificationLine({ id: 'n1', body: 'Hello' })).toEqual({ id: 'n1', title: 'Hello', state: 'queued | in-app' });
    expect(notificationLine({ subject: 'Offer', status: 'sent', channel: 'sms' })).toMatchObject({ title: 'Offer', state: 'sent | sms' });
    expect(notificationLine({}).title).toBe('Notification');
  });

  it.each([
    [{ phoneNumber: '0300', email: 'a@b.pk' }, '0300'],
    [{ email: 'a@b.pk' }, 'a@b.pk'],
    [{}, ''],
  ])('sends a message for %j to %j', (customer, destination) => {
    expect(destinationOf(customer)).toBe(destination);
  });
});

describe('customer CSV files', () => {
  it.each([
    ['plain', '"plain"'],
    ['say "hi"', '"say ""hi"""'],
    ['=1+1', `"'=1+1"`],
    ['+92300', `"'+92300"`],
    ['-5', `"'-5"`],
    ['@x', `"'@x"`],
    [null, '""'],
    [42, '"42"'],
  ])('writes the cell %j as %s', (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it('writes one customer as the CRM file, every outside text inert', () => {
    const customer = { id: 'c1', name: 'Amna "A" Raza', phoneNumber: '+92300', email: 'amna@shop.pk' };
    const profile = readProfile({
      tags: [{ tag: 'vip', created_at: '2025-06-01T00:00:00Z' }],
      consents: [{ channel: 'in-app', status: 'opted-in', updatedAt: '2025-06-02T00:00:00Z' }],
      notes: [{ note: '=1+1', noteType: 'general', createdAt: '2025-06-03T00:00:00Z' }],
      history: [{ title: 'Not exported' }],
      storeCreditLedger: [{ direction: 'credit', amount_cents: 1234, created_at: '2025-06-04T00:00:00Z' }],
    });
    expect(crmCsv(customer, profile)).toBe(
      [
        '"section","name","value","createdAt"',
        '"profile","name","Amna ""A"" Raza",""',
        `"profile","phoneNumber","'+92300",""`,
        '"profile","email","amna@shop.pk",""',
        '"tag","vip","","2025-06-01T00:00:00Z"',
        '"consent","in-app","opted-in","2025-06-02T00:00:00Z"',
        `"note","'=1+1","general","2025-06-03T00:00:00Z"`,
        '"store_credit","credit","1234","2025-06-04T00:00:00Z"',
      ].join('\n'),
    );
  });

  it('writes the open profile’s messages, then the queue’s, as the queue file', () => {
    const mine = [{ id: 'n1', customerId: 'c1', channel: 'in-app', status: 'queued', destination: '+92300', subject: '@promo', createdAt: 't1' }];
    const queue = [{ id: 'n2', customer_id: 'c2', channel: 'sms', status: 'sent', created_at: 't2' }];
    expect(queueCsv(mine, queue)).toBe(
      [
        '"id","customerId","channel","status","destination","subject","createdAt"',
        `"n1","c1","in-app","queued","'+92300","'@promo","t1"`,
        '"n2","c2","sms","sent","","","t2"',
      ].join('\n'),
    );
  });
});
