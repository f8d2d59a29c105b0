process.env.TZ = 'Asia/Karachi';

import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../../src/core/api/createApiClient';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createCustomersApi } from '../../src/core/api/resources/customers';
import { createOrdersApi } from '../../src/core/api/resources/orders';
import { formatMoney } from '../../src/core/format/money';
import { forgetShownDays } from '../../src/core/screens/salon/appointmentsState.svelte';
import AppointmentsScreen from '../../src/core/screens/salon/AppointmentsScreen.svelte';
import { createSalonApi } from '../../src/core/screens/salon/salonApi';
import SalonCalendarScreen from '../../src/core/screens/salon/SalonCalendarScreen.svelte';

const NOW = new Date('2026-05-01T05:00:00.000Z');
const VISITS = [
  { id: 'a1', locationId: 'loc-1', serviceName: 'Haircut', servicePrice: 1500, scheduledAt: '2026-05-01T05:30:00.000Z', durationMinutes: 45, status: 1, customerId: 'c1', notes: 'Fringe' },
  { id: 'a2', locationId: 'loc-1', serviceName: 'Colour', servicePrice: 4000, scheduledAt: '2026-05-01T07:00:00.000Z', status: 4 },
];

let view: ReturnType<typeof mount> | null = null;
beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  forgetShownDays();
});
afterEach(async () => {
  if (view) await unmount(view);
  view = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

async function settle() {
  for (let i = 0; i < 10; i++) {
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  }
}

const terminal = { selectedLocationId: 'loc-1', selectedRegisterId: 'reg-1', locations: [{ id: 'loc-1', isActive: true }] };
// As the screen reads once its blanks are made plain.
const money = (value: number) => formatMoney(value).replace(/\s+/g, ' ');
const buttons = (root: Element) => [...root.querySelectorAll('button')].map((button) => button.textContent?.trim());
const text = (root: Element) => root.textContent?.replace(/\s+/g, ' ').trim() ?? '';

function openAppointments(role: number, answer: unknown[] = VISITS) {
  const http = axios.create();
  const mock = new MockAdapter(http);
  mock.onGet('/appointments').reply(200, answer);
  const client = { http } as unknown as ApiClient;
  const target = document.createElement('div');
  document.body.append(target);
  view = mount(AppointmentsScreen, {
    target,
    props: {
      deps: {
        api: createSalonApi(client),
        customers: createCustomersApi(client),
        orders: createOrdersApi(client),
        registerSettings: async () => ({}),
        confirmPayment: async () => undefined,
        printReceipt: async (orderId: string) => ({ message: 'sent', orderId }),
        openReceiptDialog: async () => {},
        notify: () => {},
        readError: screenMessage,
        alert: async () => {},
        now: () => NOW,
      },
      terminal,
      role,
    },
  });
  return { target, mock };
}

describe('appointments screen', () => {
  it('shows the header figures and each visit with the actions its status and the role allow', async () => {
    const { target } = openAppointments(1);
    expect(text(target)).toContain('Loading appointments...');
    await settle();
    const header = text(target.querySelector('[data-pos-header-bar]')!);
    expect(header).toMatch(/Today\s*2/);
    expect(header).toMatch(/Sched\s*1/);
    expect(header).toContain(`Rev ${money(1500)}`);
    const haircut = target.querySelector('[data-pos-appointment="a1"]')!;
    expect([...haircut.querySelectorAll('strong, span, p')].map((part) => text(part))).toEqual([
      'Haircut',
      'Scheduled',
      `10:30 · 45 min · Walk-in · ${money(1500)}`,
      `Price ${money(1500)} · Deposit ${money(0)} · Balance ${money(1500)}`,
      'Fringe',
    ]);
    expect(buttons(haircut)).toEqual(['In progress', 'Completed', 'Cancelled', 'No show', 'Create sale', 'SMS / WhatsApp']);
    const colour = target.querySelector('[data-pos-appointment="a2"]')!;
    expect(text(colour)).toMatch(/12:00 · 60 min · Walk-in/);
    expect(buttons(colour)).toEqual(['In progress', 'Completed', 'Cancelled', 'No show']);
  });

  it('gives a cashier no reminder button', async () => {
    const { target } = openAppointments(3);
    await settle();
    expect(buttons(target.querySelector('[data-pos-appointment="a1"]')!)).not.toContain('SMS / WhatsApp');
  });

  it('says when the day has no visits', async () => {
    const { target } = openAppointments(1, []);
    await settle();
    expect(text(target)).toContain('No appointments for this day.');
  });

  it('limits the form as the browser checks it', async () => {
    const { target } = openAppointments(1, []);
    await settle();
    const field = (label: string) =>
      [...target.querySelectorAll('label')].find((entry) => entry.textContent?.trim().startsWith(label))!.querySelector('input')!;
    expect(field('Service name').required).toBe(true);
    expect([field('Price').min, field('Price').step]).toEqual(['0', '0.01']);
    expect(field('Duration minutes').min).toBe('15');
    expect([field('Deposit').min, field('Deposit').step]).toEqual(['0', '0.01']);
  });
});

describe('salon calendar screen', () => {
  it('shows each staff member with their entries, time off apart, and an empty day', async () => {
    const http = axios.create();
    const mock = new MockAdapter(http);
    mock.onGet('/salon/calendar').reply(200, {
      items: [
        { id: 'e2', staffId: 's1', staffName: 'Sara', start: '2026-05-01T07:00:00.000Z', serviceName: 'Colour', customerName: 'Ayesha Khan', status: 5 },
        { id: 'e1', staffId: 's1', staffName: 'Sara', start: '2026-05-01T05:00:00.000Z', isTimeOff: true },
        { id: 'e3', start: '2026-05-01T06:00:00.000Z' },
      ],
    });
    const target = document.createElement('div');
    document.body.append(target);
    view = mount(SalonCalendarScreen, {
      target,
      props: { deps: { api: createSalonApi({ http } as unknown as ApiClient), readError: screenMessage, now: () => NOW }, terminal },
    });
    await settle();
    const cards = [...target.querySelectorAll('[data-pos-staff]')].map((card) => [
      text(card.querySelector('header')!),
      ...[...card.querySelectorAll('[data-pos-calendar-entry]')].map((entry) => text(entry)),
    ]);
    expect(cards).toEqual([
      ['Sara 2 entries', '10:00–11:00 Off shift / time off', '12:00–13:00 No-show Colour · Ayesha Khan'],
      ['Unassigned staff 1 entry', '11:00–12:00 Service'],
    ]);
    expect(target.querySelector('[data-pos-calendar-entry]')!.className).toContain('border-dashed');

    mock.onGet('/salon/calendar').reply(200, []);
    const day = target.querySelector<HTMLInputElement>('input[type="date"]')!;
    day.value = '2026-05-02';
    day.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(text(target)).toContain('No bookings on 2026-05-02.');
  });
});
