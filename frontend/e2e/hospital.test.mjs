import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const screenOf = (page, name) => page.locator(`[data-pos-screen="${name}"]`);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('hospital registers against a hospital till', () => {
  let till;
  let icu;
  before(async () => {
    till = await startTill();
    await publishTenant(till, 7);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const { location } = await terminalContext(till, token);
    const post = (path, body, what) => expectOk(tillRequest(till, 'POST', path, { token, body }), what);
    const zara = await post('/api/hospital/patients', { fullName: 'Zara Ali', medicalRecordNumber: 'MRN-0002' }, 'patient');
    await post('/api/hospital/patients', { fullName: 'Adam Shah', medicalRecordNumber: 'MRN-0001' }, 'patient');
    icu = await post('/api/hospital/wards', { name: 'ICU', type: 'critical', bedCapacity: 2, locationId: location.id }, 'ward');
    for (const bedNumber of ['2', '10']) await post(`/api/hospital/wards/${icu.id}/beds`, { bedNumber }, `bed ${bedNumber}`);
    await post('/api/hospital/encounters', { patientId: zara.id, locationId: location.id, encounterType: 'Consultation' }, 'encounter');
  });
  after(async () => {
    await till?.stop();
  });

  it('lists patients, wards with their beds and encounters, and shows a failed list as an error only', async () => {
    const { page, close } = await openTill(browser, { answers: boundAnswers(till, 7) });
    try {
      await signInOnPage(page, OWNER);

      await openFromNavigation(page, 'Patients');
      const patients = screenOf(page, 'hospital-patients');
      await patients.getByRole('heading', { name: 'Patients' }).waitFor();
      await patients.locator('[data-pos-patient]').nth(1).waitFor();
      assert.deepEqual(
        (await patients.locator('[data-pos-patient]').allTextContents()).map((text) => text.replace(/\s+/g, ' ').trim()),
        ['Adam Shah MRN-0001', 'Zara Ali MRN-0002'],
      );

      await openFromNavigation(page, 'Wards');
      const wards = screenOf(page, 'hospital-wards');
      await wards.getByRole('heading', { name: 'Wards & Beds' }).waitFor();
      await wards.getByText('Select a ward to view beds.').waitFor();
      const ward = wards.locator(`[data-pos-ward="${icu.id}"]`);
      assert.match(await ward.textContent(), /ICU\s*critical · 2 beds/);
      await ward.click();
      await wards.locator('[data-pos-bed]').nth(1).waitFor();
      assert.match(await ward.getAttribute('class'), /bg-amber-50/);
      assert.deepEqual(
        (await wards.locator('[data-pos-bed]').allTextContents()).map((text) => text.replace(/\s+/g, ' ').trim()),
        ['10 available', '2 available'],
      );

      await openFromNavigation(page, 'Encounters');
      const encounters = screenOf(page, 'hospital-encounters');
      await encounters.getByRole('heading', { name: 'Encounters' }).waitFor();
      const row = encounters.locator('[data-pos-encounter]');
      await row.waitFor();
      assert.match(await row.textContent(), /Consultation\s*.+ · open/);
      assert.equal(await page.getByText('Not available yet').count(), 0);

      // A failed first load shows the client's sentence and no empty-list line.
      await openFromNavigation(page, 'Patients');
      await patients.waitFor();
      await page.route('**/api/hospital/encounters', async (route) => {
        if (route.request().method() !== 'GET') return route.continue();
        const real = await route.fetch();
        return route.fulfill({ response: real, status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'internal_error' }) });
      });
      await openFromNavigation(page, 'Encounters');
      await encounters.locator('[data-pos-hospital-error]', { hasText: 'A server error occurred. Please try again.' }).waitFor();
      assert.equal(await encounters.getByText('No encounters yet.').count(), 0);
      assert.equal(await row.count(), 0);
    } finally {
      await close();
    }
  });
});
