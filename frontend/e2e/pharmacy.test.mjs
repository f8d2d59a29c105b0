import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openCheckout, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, sellingTill, tillRequest } from './till.mjs';

const SCREEN = '[data-pos-screen="pharmacy"]';
const PEN_V = { name: 'Pen V 250mg', sku: 'PENV-250', genericName: 'Penicillin', requiresPrescription: true, price: 120, initialStock: 30 };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const isTill = (till, request) => new URL(request.url()).port === String(till.port);

// Answers one read of the till with a 500, keeping the till's own cross-origin headers.
const failRead = (page, matches) =>
  page.route(matches, async (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    const real = await route.fetch();
    return route.fulfill({
      response: real,
      status: 500,
      contentType: 'application/json',
      body: JSON.stringify({ error: 'internal_error', message: 'Pharmacy store is busy.' }),
    });
  });

describe('pharmacy screen against a pharmacy till', () => {
  let seeded;
  let customer;
  let penV;
  before(async () => {
    seeded = await sellingTill(2, [PEN_V]);
    const { till, token, location } = seeded;
    penV = seeded.created[PEN_V.name];
    customer = await expectOk(
      tillRequest(till, 'POST', '/api/customers', { token, body: { firstName: 'Amna', lastName: 'Raza', name: 'Amna Raza' } }),
      'customer',
    );
    await expectOk(
      tillRequest(till, 'POST', '/api/prescriptions', {
        token,
        body: { customerId: customer.id, doctorName: 'Dr. Saleem', issuedAt: Date.now(), status: 1 },
      }),
      'prescription',
    );
    await expectOk(
      tillRequest(till, 'POST', '/api/batches', {
        token,
        body: { productId: penV.id, locationId: location.id, batchNumber: 'OLD-001', expiryDate: '2025-01-01T00:00:00.000Z', quantity: 4, status: 3 },
      }),
      'expired batch',
    );
  });
  after(async () => {
    await seeded?.till.stop();
  });

  it('takes a batch in, finds prescriptions, checks safety and runs the desk; checkout marks Rx', async () => {
    const { till, location } = seeded;
    const { page, close } = await openTill(browser, { answers: boundAnswers(till, 2) });
    let token = null;
    const sent = [];
    page.on('request', (request) => {
      const auth = request.headers().authorization;
      if (auth?.startsWith('Bearer ') && auth.length > 7) token = auth.slice(7);
      if (isTill(till, request) && request.method() !== 'OPTIONS') {
        const url = new URL(request.url());
        sent.push({ method: request.method(), path: url.pathname, search: url.search, body: request.postDataJSON?.() ?? null });
      }
    });
    const answered = (method, test) =>
      page.waitForResponse((response) => isTill(till, response.request()) && response.request().method() === method && test(new URL(response.url())));
    try {
      await signInOnPage(page, OWNER);
      await openFromNavigation(page, 'Pharmacy');
      const screen = page.locator(SCREEN);
      await screen.getByRole('heading', { name: 'Pharmacy' }).waitFor();
      assert.equal(await page.getByText('Not available yet').count(), 0);

      // The expired batch seeded through the API reads by the engine's numbers.
      const oldRow = screen.locator('[data-pos-batch-row]', { hasText: 'OLD-001' });
      await oldRow.waitFor();
      assert.match(await oldRow.textContent(), /Expired/);

      // Batch intake.
      await screen.getByRole('button', { name: '+ Add batch' }).click();
      const form = screen.locator('[data-pos-batch-form]');
      await form.getByRole('combobox', { name: 'Product' }).click();
      await page.getByRole('option', { name: new RegExp(PEN_V.name) }).click();
      await form.getByPlaceholder('e.g. B-2026-014').fill('B-2026-014');
      await form.getByLabel('Expiry date').fill('2027-03-31');
      await form.getByLabel('Quantity').fill('2.9');
      const saved = answered('POST', (url) => url.pathname === '/api/batches');
      await form.getByRole('button', { name: 'Save batch' }).click();
      await saved;
      const post = sent.find((entry) => entry.method === 'POST' && entry.path === '/api/batches');
      assert.deepEqual(
        { ...post.body },
        { productId: penV.id, locationId: location.id, batchNumber: 'B-2026-014', lotNumber: null, manufactureDate: null, expiryDate: '2027-03-31T00:00:00.000Z', quantity: 2 },
      );
      await form.waitFor({ state: 'detached' });
      const newRow = screen.locator('[data-pos-batch-row]', { hasText: 'B-2026-014' });
      await newRow.waitFor();
      assert.deepEqual(
        (await newRow.locator('td').allTextContents()).filter((_, index) => index !== 3),
        ['B-2026-014', PEN_V.name, location.id, '2', 'Active'],
      );

      // The window is clamped.
      const widened = answered('GET', (url) => url.pathname === '/api/batches/expiring' && url.searchParams.get('days') === '365');
      await screen.getByLabel('Window (days)').fill('500');
      await widened;

      // Prescriptions: a blank id sends nothing.
      await screen.getByRole('button', { name: 'Prescriptions' }).click();
      const idField = screen.getByPlaceholder('CUST-001');
      const before = sent.length;
      await idField.press('Enter');
      await screen.getByText('Enter a customer ID and press Search.').waitFor();
      assert.equal(sent.slice(before).filter((entry) => entry.path.startsWith('/api/prescriptions')).length, 0);
      await idField.fill(customer.id);
      await idField.press('Enter');
      const prescription = screen.locator('[data-pos-prescription-row]');
      await prescription.waitFor();
      assert.match(await prescription.textContent(), /Dr\. Saleem.*—.*Open/);

      // Safety.
      await screen.getByRole('button', { name: 'Safety checks' }).click();
      await screen.getByPlaceholder('CUST-001').fill(customer.id);
      const saveProfile = screen.getByRole('button', { name: 'Save profile' });
      assert.equal(await saveProfile.isDisabled(), true);
      await screen.getByRole('button', { name: 'Load' }).click();
      await page.waitForFunction(() => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save profile');
        return button && !button.disabled;
      });
      await screen.getByPlaceholder('Comma-separated medication names').fill('Aspirin , ,Ibuprofen');
      await screen.getByLabel('Pregnancy contraindication screening').check();
      const reloaded = answered('GET', (url) => url.pathname === `/api/pharmacy/patient-safety/${customer.id}`);
      await saveProfile.click();
      await reloaded;
      const profilePut = sent.find((entry) => entry.method === 'PUT');
      assert.deepEqual(profilePut.body, { medicalRecordNo: null, activeMedications: ['Aspirin', 'Ibuprofen'], isPregnant: true });
      await page.waitForFunction(() => document.querySelector('textarea[placeholder="Comma-separated medication names"]')?.value === 'Aspirin, Ibuprofen');

      await screen.getByPlaceholder('Allergen or drug').fill('Penicillin');
      await screen.getByLabel('Severity').selectOption('high');
      await screen.getByRole('button', { name: 'Add allergy' }).click();
      await screen.locator('[data-pos-allergy]', { hasText: 'high · active' }).waitFor();
      assert.equal(await screen.getByLabel('Severity').inputValue(), 'unknown');

      await screen.getByPlaceholder('Comma-separated product IDs').fill(penV.id);
      await screen.getByRole('button', { name: 'Run check' }).click();
      const warning = screen.locator('[data-pos-warning]').first();
      await warning.waitFor();
      assert.match(await warning.textContent(), /· allergy/);

      // A failed profile read keeps "Save profile" disabled.
      await failRead(page, `**/api/pharmacy/patient-safety/${customer.id}`);
      await screen.getByRole('button', { name: 'Load' }).click();
      await screen.locator('[data-pos-pharmacy-error]').waitFor();
      assert.equal(await saveProfile.isDisabled(), true);
      await page.unroute(`**/api/pharmacy/patient-safety/${customer.id}`);

      // Operations desk.
      const figure = (name) => screen.locator(`[data-pos-figure="${name}"] [data-pos-figure-value]`);
      const dashboard = await expectOk(tillRequest(till, 'GET', '/api/pharmacy/dashboard', { token }), 'dashboard');
      // The count line shows 0 before the desk's first read lands, so the figures are awaited by their values.
      const deskRead = answered('GET', (url) => url.pathname === '/api/pharmacy/dashboard');
      await screen.getByRole('button', { name: 'Operations' }).click();
      await deskRead;
      await screen.locator('[data-pos-operations-count]', { hasText: 'Formulary entries: 0' }).waitFor();
      const shown = { 'Rx volume': String(dashboard.prescriptionVolume ?? 0), 'Expiring stock': String(dashboard.expiringStockCount ?? 0) };
      await page.waitForFunction((want) => Object.entries(want).every(([name, value]) =>
        document.querySelector(`[data-pos-figure="${name}"] [data-pos-figure-value]`)?.textContent === value), shown);
      assert.equal(await figure('Rx volume').textContent(), shown['Rx volume']);
      assert.equal(await figure('Expiring stock').textContent(), shown['Expiring stock']);
      await screen.getByPlaceholder('Generic name').fill('Penicillin');
      await screen.getByRole('button', { name: 'Add formulary entry' }).click();
      await page.waitForFunction(() => document.querySelector('[data-pos-figure="Formulary entries"] [data-pos-figure-value]')?.textContent === '1');

      const claims = answered('GET', (url) => url.pathname === '/api/pharmacy/claims');
      const figures = answered('GET', (url) => url.pathname === '/api/pharmacy/dashboard');
      await screen.getByRole('button', { name: 'Claims', exact: true }).click();
      await Promise.all([claims, figures]);

      await screen.getByRole('button', { name: 'Cold chain' }).click();
      await screen.getByPlaceholder('Temperature C').fill('12');
      const logged = answered('POST', (url) => url.pathname === '/api/pharmacy/cold-chain-logs');
      await screen.getByRole('button', { name: 'Record temperature' }).click();
      await logged;
      const reading = sent.find((entry) => entry.method === 'POST' && entry.path === '/api/pharmacy/cold-chain-logs');
      assert.equal(reading.body.temperatureCelsius, 12);
      assert.equal(reading.body.status, 'excursion');
      await page.waitForFunction(() => document.querySelector('[data-pos-figure="Cold-chain excursions"] [data-pos-figure-value]')?.textContent === '1');

      // A failed desk load shows the error and keeps the cards.
      await failRead(page, '**/api/pharmacy/dashboard');
      await screen.getByRole('button', { name: 'Formulary', exact: true }).click();
      await screen.locator('[data-pos-pharmacy-error]').waitFor();
      assert.equal(await figure('Cold-chain excursions').textContent(), '1');
      await page.unroute('**/api/pharmacy/dashboard');

      // Checkout: the Rx mark, and the product still sells.
      await openCheckout(page);
      const penButton = page.locator('[data-pos-catalog-grid] button', { hasText: PEN_V.name });
      const mark = penButton.locator('[data-pos-rx]');
      assert.equal(await mark.textContent(), 'Rx');
      assert.equal(await mark.getAttribute('title'), 'Prescription required — attach Rx before completing');
      await penButton.click();
      await page.locator('[data-pos-cart-row]', { hasText: PEN_V.name }).waitFor();
    } finally {
      await close();
    }
  });
});
