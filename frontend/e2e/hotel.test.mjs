import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const DAY_MS = 24 * 60 * 60 * 1000;
const screenOf = (page, name) => page.locator(`[data-pos-screen="${name}"]`);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const isTill = (till, request) => new URL(request.url()).port === String(till.port);

describe('hotel screens against a hotel till', () => {
  let till;
  let seed;
  before(async () => {
    till = await startTill();
    await publishTenant(till, 5);
    const login = await signInThroughApi(till, OWNER.email, OWNER.password);
    const token = login.accessToken;
    const { location } = await terminalContext(till, token);
    const post = (path, body, what) => expectOk(tillRequest(till, 'POST', path, { token, body }), what);
    const deluxe = await post('/api/hotel/room-types', { name: 'Deluxe', baseRate: 12000 }, 'room type');
    const rack = await post('/api/hotel/rate-plans', { name: 'Rack', roomTypeId: deluxe.id, price: 12000 }, 'rate plan');
    const rooms = {};
    for (const [number, extra] of [['101', {}], ['102', {}], ['103', { isActive: false }]]) {
      rooms[number] = await post('/api/hotel/rooms', { number, roomTypeId: deluxe.id, locationId: location.id, ...extra }, `room ${number}`);
    }
    await post(`/api/hotel/rooms/${rooms['102'].id}/status`, { status: 'Dirty' }, 'dirty room');
    // Out of order, but inactive: counted nowhere.
    await post(`/api/hotel/rooms/${rooms['103'].id}/status`, { status: 'OutOfOrder' }, 'inactive room');
    const task = await post('/api/hotel/housekeeping', { roomId: rooms['101'].id, locationId: location.id }, 'task');
    const sara = await post(
      '/api/hotel/reservations',
      {
        locationId: location.id,
        guestName: 'Sara Malik',
        roomTypeId: deluxe.id,
        ratePlanId: rack.id,
        checkIn: Date.now() - DAY_MS,
        checkOut: Date.now() + 2 * DAY_MS,
      },
      'reservation',
    );
    await post(`/api/hotel/reservations/${sara.id}/status`, { status: 'CheckedIn' }, 'check-in');
    seed = { location, deluxe, rack, task, ownerId: login.user.id };
  });
  after(async () => {
    await till?.stop();
  });

  it('shows the room board, books, opens one folio per stay and runs housekeeping', async () => {
    const { location, deluxe, rack, task, ownerId } = seed;
    const { page, close } = await openTill(browser, { answers: boundAnswers(till, 5), timezoneId: 'Asia/Karachi' });
    let token = null;
    const sent = [];
    page.on('request', (request) => {
      const auth = request.headers().authorization;
      if (auth?.startsWith('Bearer ') && auth.length > 7) token = auth.slice(7);
      if (isTill(till, request) && request.method() !== 'OPTIONS') {
        const url = new URL(request.url());
        sent.push({ method: request.method(), path: url.pathname, body: request.postDataJSON?.() ?? null });
      }
    });
    const answered = (method, path) =>
      page.waitForResponse(
        (response) => isTill(till, response.request()) && response.request().method() === method && new URL(response.url()).pathname === path,
      );
    const posted = (path) => sent.filter((entry) => entry.method === 'POST' && entry.path === path);
    try {
      await signInOnPage(page, OWNER);

      // The room board: only active rooms count; Sara is in house.
      await openFromNavigation(page, 'Hotel Dashboard');
      const board = screenOf(page, 'hotel-dashboard');
      await board.getByRole('heading', { name: 'Hotel dashboard' }).waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);
      const inHouse = board.locator('[data-pos-in-house]', { hasText: 'Sara Malik' });
      await inHouse.waitFor();
      assert.match(await inHouse.textContent(), /Checked in\s*Out \S*\d/);
      const count = (label) => board.locator(`[data-pos-room-tile="${label}"] [data-pos-tile-count]`).textContent();
      assert.deepEqual([await count('Available'), await count('Dirty'), await count('Out of order')], ['1', '1', '0']);

      // Reservations: the checks send nothing; a booking is confirmed at 14:00 today.
      await openFromNavigation(page, 'Reservations');
      const bookings = screenOf(page, 'reservations');
      await bookings.getByRole('heading', { name: 'Reservations' }).waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);
      const roomType = bookings.getByLabel('Room type');
      await bookings.locator(`option[value="${deluxe.id}"]`).waitFor({ state: 'attached' });
      await page.waitForFunction((id) => document.querySelector('[data-pos-new-reservation] select')?.value === id, deluxe.id);
      assert.equal(await roomType.inputValue(), deluxe.id);
      await bookings.getByRole('button', { name: 'Create reservation' }).click();
      await bookings.getByText('Guest name and room type are required.').waitFor();
      assert.equal(posted('/api/hotel/reservations').length, 0);

      await bookings.getByPlaceholder('Name').fill('Ali Raza');
      const created = answered('POST', '/api/hotel/reservations');
      await bookings.getByRole('button', { name: 'Create reservation' }).click();
      const ali = await (await created).json();
      const [checkIn, checkOut] = await page.evaluate(() => {
        const today = new Date();
        const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1, 11);
        today.setHours(14, 0, 0, 0);
        return [today.toISOString(), tomorrow.toISOString()];
      });
      assert.deepEqual(posted('/api/hotel/reservations')[0].body, {
        locationId: location.id,
        guestName: 'Ali Raza',
        roomTypeId: deluxe.id,
        ratePlanId: rack.id,
        checkIn,
        checkOut,
        adults: 1,
        children: 0,
        status: 2,
      });
      await bookings.locator(`[data-pos-reservation="${ali.id}"].pos-row-highlight`).waitFor();
      assert.equal(await bookings.getByPlaceholder('Name').inputValue(), '');

      // Front desk: one folio for the stay, however often it is opened.
      await openFromNavigation(page, 'Front Desk');
      const desk = screenOf(page, 'front-desk');
      await desk.getByRole('heading', { name: 'Front desk' }).waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);
      const aliRow = desk.locator(`[data-pos-stay="${ali.id}"]`);
      await aliRow.locator('td').first().click();
      await desk.getByText('No folio yet — use Open folio to create one for this stay.').waitFor();

      // The folio is read right after it opens: wait for both before the click, so neither answer is missed.
      const opened = answered('POST', '/api/hotel/folios/open');
      const folioRead = page.waitForResponse(
        (response) =>
          isTill(till, response.request()) &&
          response.request().method() === 'GET' &&
          /^\/api\/hotel\/folios\/[^/]+$/.test(new URL(response.url()).pathname),
      );
      await aliRow.getByRole('button', { name: 'Open folio' }).click();
      const folio = await (await opened).json();
      assert.deepEqual(posted('/api/hotel/folios/open')[0].body, { reservationId: ali.id });
      assert.equal(new URL((await folioRead).url()).pathname, `/api/hotel/folios/${folio.id}`);
      const panel = desk.locator('[data-pos-folio-panel]');
      await panel.locator('[data-pos-folio-balance]', { hasText: '0.00' }).waitFor();
      assert.match(await panel.textContent(), /Balance\s*0\.00\s*PKR\s*Charges\s*Payments\s*$/);
      assert.equal(await panel.locator('[data-pos-folio-line]').count(), 0);

      const reloaded = answered('GET', '/api/hotel/reservations');
      await desk.getByRole('button', { name: 'Refresh' }).click();
      await reloaded;
      const again = answered('POST', '/api/hotel/folios/open');
      const readAgain = answered('GET', `/api/hotel/folios/${folio.id}`);
      await aliRow.getByRole('button', { name: 'Open folio' }).click();
      assert.equal((await (await again).json()).id, folio.id);
      await readAgain;
      const kept = await expectOk(
        tillRequest(till, 'POST', '/api/hotel/folios/open', { token, body: { reservationId: ali.id } }),
        'folio of the stay',
      );
      assert.equal(kept.id, folio.id);

      // Housekeeping: start assigns the owner, complete leaves no button.
      await openFromNavigation(page, 'Housekeeping');
      const tasks = screenOf(page, 'housekeeping');
      await tasks.getByRole('heading', { name: 'Housekeeping' }).waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);
      const card = tasks.locator(`[data-pos-task="${task.id}"]`);
      await card.getByRole('button', { name: 'Start' }).click();
      await card.getByRole('button', { name: 'Complete' }).waitFor();
      assert.match(await card.textContent(), /Room 101\s*In progress/);
      assert.deepEqual(posted(`/api/hotel/housekeeping/${task.id}/start`)[0].body, { staffId: ownerId });
      await card.getByRole('button', { name: 'Complete' }).click();
      await card.locator('[data-pos-task-status]', { hasText: 'Done' }).waitFor();
      assert.equal(await card.getByRole('button').count(), 0);
      assert.deepEqual(posted(`/api/hotel/housekeeping/${task.id}/complete`)[0].body, {});
    } finally {
      await close();
    }
  });
});
