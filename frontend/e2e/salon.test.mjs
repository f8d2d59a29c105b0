import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { createUser, expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };
const APPOINTMENTS = '[data-pos-screen="appointments"]';
const CALENDAR = '[data-pos-screen="salon-calendar"]';
// The page runs in Karachi (UTC+5 all year), so its days are known here.
const ZONE = 'Asia/Karachi';
const karachiDay = (offsetDays = 0) => new Date(Date.now() + 5 * 3_600_000 + offsetDays * 86_400_000).toISOString().slice(0, 10);
const karachiIso = (day, time) => new Date(`${day}T${time}:00+05:00`).toISOString();

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const isTill = (till, request) => new URL(request.url()).port === String(till.port);

// A salon till with a cashier, the customer Ayesha Khan, an open register session and Ayesha's
// visits "Old trim" yesterday and "Beard trim" today.
async function seededSalon() {
  const till = await startTill();
  try {
    await publishTenant(till, 3);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const post = (path, body, what) => expectOk(tillRequest(till, 'POST', path, { token, body }), what);
    await createUser(till, token, { email: CASHIER.email, role: 3, password: CASHIER.password, firstName: 'Cash' });
    const { location, register } = await terminalContext(till, token);
    const ayesha = await post('/api/customers', { firstName: 'Ayesha', lastName: 'Khan', name: 'Ayesha Khan', phoneNumber: '0300-1234567' }, 'customer');
    await post('/api/registersessions/open', { registerId: register.id, openingFloat: 0 }, 'register session');
    const visit = (serviceName, day, time) =>
      post(
        '/api/appointments',
        { locationId: location.id, customerId: ayesha.id, serviceName, servicePrice: 600, scheduledAt: karachiIso(day, time), durationMinutes: 30, deposit: 0 },
        serviceName,
      );
    const oldTrim = await visit('Old trim', karachiDay(-1), '11:00');
    const beardTrim = await visit('Beard trim', karachiDay(), '09:00');
    return { till, location, register, ayesha, oldTrim, beardTrim };
  } catch (error) {
    await till.stop();
    throw error;
  }
}

describe('salon screens against a salon till', () => {
  let seeded;
  before(async () => {
    seeded = await seededSalon();
  });
  after(async () => {
    await seeded?.till.stop();
  });

  it('books, lists the day, moves a status, reminds, sells and shows the calendar', async () => {
    const { till, location, ayesha } = seeded;
    const { page, close } = await openTill(browser, { answers: boundAnswers(till, 3), timezoneId: ZONE });
    let token = null;
    const sent = [];
    page.on('request', (request) => {
      const auth = request.headers().authorization;
      if (auth?.startsWith('Bearer ') && auth.length > 7) token = auth.slice(7);
      if (isTill(till, request) && request.method() !== 'OPTIONS') {
        const url = new URL(request.url());
        sent.push({ method: request.method(), path: url.pathname, query: url.searchParams, body: request.postDataJSON?.() ?? null });
      }
    });
    const api = (method, path, body) => expectOk(tillRequest(till, method, path, { token, body }), `${method} ${path}`);
    const answered = (method, test) =>
      page.waitForResponse((response) => isTill(till, response.request()) && response.request().method() === method && test(new URL(response.url())));
    const sentTo = (method, path) => sent.filter((entry) => entry.method === method && entry.path === path);
    try {
      await signInOnPage(page, OWNER);
      await openFromNavigation(page, 'Appointments');
      const screen = page.locator(APPOINTMENTS);
      const row = (name) => screen.locator('[data-pos-appointment]').filter({ has: page.getByText(name, { exact: true }) });
      await row('Beard trim').waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);

      // Find: one character asks nothing.
      const form = screen.locator('[data-pos-booking-form]');
      await form.getByLabel('Customer search').fill('A');
      await form.getByRole('button', { name: 'Find' }).click();
      await form.getByLabel('Customer search').fill('Aye');
      const found = answered('GET', (url) => url.pathname === '/api/customers/search');
      await form.getByRole('button', { name: 'Find' }).click();
      await found;
      assert.deepEqual(sentTo('GET', '/api/customers/search').map((entry) => entry.query.get('query')), ['Aye']);
      await form.locator('[data-pos-customer-results]').getByRole('button', { name: /Ayesha Khan/ }).click();
      await form.getByText('Customer: Ayesha Khan').waitFor();

      // Book.
      const today = karachiDay();
      await form.getByLabel('Service name').fill('Haircut');
      await form.getByLabel('Price').fill('1500');
      await form.getByLabel('Duration minutes').fill('45');
      await form.getByLabel('Date and time').fill(`${today}T10:30`);
      await form.getByLabel('Deposit').fill('500');
      const booked = answered('POST', (url) => url.pathname === '/api/appointments');
      await form.getByRole('button', { name: 'Book appointment' }).click();
      const created = await (await booked).json();
      assert.deepEqual(sentTo('POST', '/api/appointments')[0].body, {
        locationId: location.id,
        customerId: ayesha.id,
        serviceName: 'Haircut',
        servicePrice: 1500,
        scheduledAt: karachiIso(today, '10:30'),
        durationMinutes: 45,
        deposit: 500,
      });
      await screen.locator(`[data-pos-appointment="${created.id}"].pos-row-highlight`).waitFor();
      assert.equal(await form.getByLabel('Service name').inputValue(), '');
      assert.equal(await form.getByLabel('Price').inputValue(), '0');
      const stored = await api('GET', '/api/appointments');
      assert.ok(stored.some((record) => record.id === created.id && record.serviceName === 'Haircut'));

      // The chosen day only.
      const names = () => screen.locator('[data-pos-appointment] strong').allTextContents();
      assert.deepEqual((await names()).sort(), ['Beard trim', 'Haircut']);
      const pill = (label) =>
        page.waitForFunction(
          ({ label, value }) =>
            [...document.querySelectorAll('[data-pos-header-bar] span')].some(
              (span) => span.textContent === label && span.nextElementSibling?.textContent === value,
            ),
          { label, value: '2' },
        );
      await pill('Today');
      const dayField = screen.getByLabel('Day');
      await dayField.fill(karachiDay(-1));
      await row('Old trim').waitFor();
      assert.deepEqual(await names(), ['Old trim']);
      await dayField.fill(today);
      await row('Haircut').waitFor();

      // A status change.
      const patched = answered('PATCH', (url) => url.pathname === `/api/appointments/${created.id}/status`);
      await row('Haircut').getByRole('button', { name: 'In progress' }).click();
      await patched;
      assert.deepEqual(sentTo('PATCH', `/api/appointments/${created.id}/status`)[0].body, { status: 2 });
      await row('Haircut').locator('[data-pos-appointment-status]', { hasText: 'In progress' }).waitFor();

      // The reminder is queued, and says so.
      await row('Beard trim').getByRole('button', { name: 'SMS / WhatsApp' }).click();
      const dialog = page.getByRole('alertdialog', { name: 'Appointment reminder' });
      await dialog.getByText('Sent via in-app: queued').waitFor();
      await dialog.getByRole('button', { name: 'OK' }).click();
      const outbound = await api('GET', `/api/notifications/outbound?customerId=${ayesha.id}`);
      assert.equal(outbound.length, 1);

      // The Haircut's balance as a paid cash sale on the visit's own line: no catalog product is
      // made for the service, and the till records the sale on the visit.
      const sold = answered('POST', (url) => url.pathname === '/api/orders');
      await row('Haircut').getByRole('button', { name: 'Create sale' }).click();
      // Asked like any sale: the till's total in the cash dialog.
      const cash = page.getByRole('dialog').filter({ hasText: 'Cash payment' });
      await cash.getByRole('button', { name: 'Continue' }).click();
      const sale = await (await sold).json();
      const receipt = page.locator('[data-pos-receipt-dialog]');
      await receipt.getByRole('heading', { name: 'Sale complete' }).waitFor();
      await receipt.getByRole('button', { name: 'Close receipt' }).first().click();
      assert.equal(sentTo('POST', '/api/products').length, 0);
      const [order] = sentTo('POST', '/api/orders');
      assert.equal(order.body.appointmentId, created.id);
      assert.deepEqual(
        order.body.items.map(({ productId, productName, unitPrice }) => ({ productId, productName, unitPrice })),
        [{ productId: created.id, productName: 'Haircut', unitPrice: 1000 }],
      );
      assert.deepEqual(order.body.payments, [{ method: 1, amount: 1000, amountPaid: 1000, changeAmount: 0 }]);
      assert.equal(sale.status, 1);
      assert.equal(sentTo('PUT', `/api/appointments/${created.id}`).length, 0);
      // The row still carries its highlight from the booking, so the reload shows by the button leaving.
      await row('Haircut').getByRole('button', { name: 'Create sale' }).waitFor({ state: 'detached' });
      await screen.locator(`[data-pos-appointment="${created.id}"].pos-row-highlight`).waitFor();
      const visit = await api('GET', `/api/appointments/${created.id}`);
      assert.deepEqual([visit.orderId, visit.status], [sale.id, 3]);
      await row('Haircut').locator('[data-pos-appointment-status]', { hasText: 'Completed' }).waitFor();

      // The calendar: one unassigned group in start order; an empty day; the latest answer only.
      await openFromNavigation(page, 'Salon Calendar');
      const calendar = page.locator(CALENDAR);
      const group = calendar.locator('[data-pos-staff="unassigned"]');
      await group.getByText('2 entries').waitFor();
      assert.equal(await group.locator('h2').textContent(), 'Unassigned staff');
      assert.deepEqual(await group.locator('[data-pos-calendar-entry] span').allTextContents(), [
        '09:00–09:30',
        'Scheduled',
        'Beard trim',
        '10:30–11:15',
        // Sold in full, the visit is done.
        'Completed',
        'Haircut',
      ]);
      const empty = karachiDay(3);
      await calendar.getByLabel('Day').fill(empty);
      await calendar.getByText(`No bookings on ${empty}.`).waitFor();

      let releaseOld;
      const oldHeld = new Promise((resolve) => (releaseOld = resolve));
      const yesterdayFrom = new Date(`${karachiDay(-1)}T00:00:00+05:00`).toISOString();
      const calendarRequest = (url) => url.pathname === '/api/salon/calendar';
      await page.route(calendarRequest, async (route) => {
        if (new URL(route.request().url()).searchParams.get('from') !== yesterdayFrom) return route.continue();
        await oldHeld;
        await route.continue().catch(() => {});
      });
      const todayAnswered = answered('GET', (url) => url.pathname === '/api/salon/calendar' && url.searchParams.get('from') !== yesterdayFrom);
      await calendar.getByLabel('Day').fill(karachiDay(-1));
      await calendar.getByLabel('Day').fill(today);
      await todayAnswered;
      await group.getByText('2 entries').waitFor();
      releaseOld();
      await calendar.getByRole('button', { name: 'Refresh' }).waitFor();
      assert.equal(await calendar.getByText('Old trim').count(), 0);
      assert.equal(await group.getByText('2 entries').count(), 1);
      await page.unroute(calendarRequest);
    } finally {
      await close();
    }
  });

  it('lets a cashier without catalog keys sell booked visits, a prepaid one too', async () => {
    const { till, location, ayesha, beardTrim } = seeded;
    // A visit whose deposit covers its price, booked by the owner before the cashier signs in.
    const { accessToken: ownerToken } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const shave = await expectOk(
      tillRequest(till, 'POST', '/api/appointments', {
        token: ownerToken,
        body: { locationId: location.id, customerId: ayesha.id, serviceName: 'Shave', servicePrice: 400, scheduledAt: karachiIso(karachiDay(), '12:00'), durationMinutes: 30, deposit: 400 },
      }),
      'prepaid visit',
    );
    const { page, close } = await openTill(browser, { answers: boundAnswers(till, 3), timezoneId: ZONE });
    let token = null;
    const sent = [];
    page.on('request', (request) => {
      const auth = request.headers().authorization;
      if (auth?.startsWith('Bearer ') && auth.length > 7) token = auth.slice(7);
      if (isTill(till, request) && request.method() !== 'OPTIONS') {
        sent.push({ method: request.method(), path: new URL(request.url()).pathname, body: request.postDataJSON?.() ?? null });
      }
    });
    const api = (method, path) => expectOk(tillRequest(till, method, path, { token }), `${method} ${path}`);
    const sale = () =>
      page.waitForResponse(
        (response) => isTill(till, response.request()) && response.request().method() === 'POST' && new URL(response.url()).pathname === '/api/orders',
        { timeout: 60_000 },
      );
    try {
      await signInOnPage(page, CASHIER);
      await openFromNavigation(page, 'Appointments');
      const row = (name) => page.locator(APPOINTMENTS).locator('[data-pos-appointment]').filter({ has: page.getByText(name, { exact: true }) });
      await row('Beard trim').getByRole('button', { name: 'Cancelled' }).waitFor({ timeout: 60_000 });
      assert.equal(await row('Beard trim').getByRole('button', { name: 'SMS / WhatsApp' }).count(), 0);

      for (const [visit, name, amount] of [
        [beardTrim, 'Beard trim', 600],
        [shave, 'Shave', 0],
      ]) {
        const answered = sale();
        await row(name).getByRole('button', { name: 'Create sale' }).click();
        // A balance is asked for in the cash dialog; a visit its deposit paid asks nothing.
        if (amount > 0) await page.getByRole('dialog').filter({ hasText: 'Cash payment' }).getByRole('button', { name: 'Continue' }).click();
        const response = await answered;
        const order = await response.json();
        assert.equal(response.status(), 201, JSON.stringify(order));
        assert.equal(order.status, 1, `${name} is paid`);
        assert.equal(order.totalAmount, amount);
        const receipt = page.locator('[data-pos-receipt-dialog]');
        await receipt.getByRole('heading', { name: 'Sale complete' }).waitFor();
        await receipt.getByRole('button', { name: 'Close receipt' }).first().click();
        await row(name).getByRole('button', { name: 'Create sale' }).waitFor({ state: 'detached', timeout: 60_000 });
        assert.equal((await api('GET', `/api/appointments/${visit.id}`)).orderId, order.id);
      }
      assert.equal(sent.filter((entry) => entry.path === '/api/products' && entry.method === 'POST').length, 0);
      assert.equal(await page.getByText('Changing products, categories, menus and stock needs a manager.').count(), 0);
    } finally {
      await close();
    }
  });
});
