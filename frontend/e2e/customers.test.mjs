import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { createUser, expectOk, OWNER, publishTenant, signInThroughApi, startTill, tillRequest } from './till.mjs';

const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };
const MANAGER = { email: 'manager@till.test', password: 'manager-secret-1' };
const SCREEN = '[data-pos-screen="customers"]';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A retail till with a cashier who may export data, granted by the owner, and a manager.
async function seededTill() {
  const till = await startTill();
  try {
    await publishTenant(till, 1);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    const cashier = await createUser(till, token, { email: CASHIER.email, role: 3, password: CASHIER.password, firstName: 'Cash' });
    await createUser(till, token, { email: MANAGER.email, role: 2, password: MANAGER.password, firstName: 'Mana' });
    await expectOk(
      tillRequest(till, 'PUT', `/api/users/${cashier.id}/permission-overrides/data.export`, {
        token,
        body: { permission: 'data.export', isAllowed: true, reason: 'sends the CRM files' },
      }),
      'data.export override',
    );
    return till;
  } catch (error) {
    await till.stop();
    throw error;
  }
}

const isTill = (till, request) => new URL(request.url()).port === String(till.port);

// The till's page with what a case reads of its traffic: the requests sent to the till, the
// signed-in user's calls to it, and a wait for one of its answers.
async function openCustomersPage(till) {
  const opened = await openTill(browser, { answers: boundAnswers(till, 1) });
  let token = null;
  const sent = [];
  opened.page.on('request', (request) => {
    const auth = request.headers().authorization;
    if (auth?.startsWith('Bearer ')) token = auth.slice(7);
    if (isTill(till, request) && request.method() !== 'OPTIONS') {
      sent.push({ method: request.method(), path: new URL(request.url()).pathname, body: request.postData() });
    }
  });
  const api = (method, path, body) => expectOk(tillRequest(till, method, path, { token, body }), `${method} ${path}`);
  const answered = (method, test) =>
    opened.page.waitForResponse(
      (response) => isTill(till, response.request()) && response.request().method() === method && test(new URL(response.url()).pathname),
    );
  return { ...opened, sent, api, answered };
}

describe('customers screen against a retail till', () => {
  let till;
  before(async () => {
    till = await seededTill();
  });
  after(async () => {
    await till?.stop();
  });

  it('finds, edits and credits a customer, queues a message, sets up programs and exports both files', async () => {
    const { page, consoleErrors, close, sent, api, answered } = await openCustomersPage(till);
    const folder = mkdtempSync(join(tmpdir(), 'pos-customers-'));
    try {
      await signInOnPage(page, CASHIER);
      await openFromNavigation(page, 'Customers');
      const screen = page.locator(SCREEN);
      await screen.getByText('No customers yet. Add your first one.').waitFor();
      assert.equal(await screen.locator('[data-pos-customer-list] h2').textContent(), 'All customers');
      assert.equal(await screen.locator('[data-pos-customer-count]').textContent(), '0');
      assert.equal(new URL(page.url()).hash, '#/dashboard/customers');
      // The screen opens on the till's customers: asked once, none yet.
      assert.equal(sent.filter((entry) => entry.path === '/api/customers/search').length, 1);

      // Create, find and save.
      await screen.getByLabel('Name', { exact: true }).fill('Amna Raza');
      await screen.getByLabel('Phone number').fill('0300-1112223');
      const created = answered('POST', (path) => path === '/api/customers');
      await screen.getByRole('button', { name: 'Create customer' }).click();
      const customer = await (await created).json();
      await screen.getByRole('heading', { name: 'Profile' }).waitFor();
      await screen.getByRole('button', { name: 'Queue for Amna Raza' }).waitFor();
      await screen.getByLabel('Search customers').fill('amn');
      await screen.locator(`[data-pos-customer-card="${customer.id}"]`).getByText('Amna Raza').waitFor();
      const put = page.waitForRequest((request) => isTill(till, request) && request.method() === 'PUT');
      await screen.getByRole('button', { name: 'Save customer' }).click();
      assert.deepEqual(Object.keys(JSON.parse((await put).postData())).sort(), [
        'address',
        'email',
        'name',
        'phoneNumber',
        'smsNotificationsOptIn',
      ]);

      // Points and store credit are moved by hand by a manager only: the cashier sees no control
      // for them (the manager's case below moves them).
      for (const name of ['Add 100 points', 'Add credit', 'Debit credit']) {
        assert.equal(await screen.getByRole('button', { name }).count(), 0, `${name} hidden from a cashier`);
      }

      // Tags and a note.
      await screen.getByLabel('Tags, comma separated').fill('vip, gold');
      await screen.getByRole('button', { name: 'Apply' }).click();
      await screen.locator('[data-pos-customer-tags]').getByText('gold').waitFor();
      assert.deepEqual((await screen.locator('[data-pos-customer-tags] li').allTextContents()).sort(), ['gold', 'vip']);
      await screen.getByLabel('Add private CRM note').fill('=1+1');
      await screen.getByRole('button', { name: 'Add note' }).click();
      await screen.locator('[data-pos-customer-activity]').getByText('=1+1').waitFor();

      // Consent, then a message to the customer, marked sent.
      await screen.getByLabel('Channel').selectOption({ label: 'In-app' });
      await screen.getByLabel('Status').selectOption({ label: 'Opted in' });
      const consent = answered('POST', (path) => path.endsWith('/consents'));
      await screen.getByRole('button', { name: 'Save consent' }).click();
      assert.equal((await consent).status(), 200);
      const queued = page.waitForRequest((request) => isTill(till, request) && request.method() === 'POST' && request.url().endsWith('/api/notifications/outbound'));
      await screen.getByRole('button', { name: 'Queue for Amna Raza' }).click();
      const message = JSON.parse((await queued).postData());
      assert.deepEqual(message.metadata, { source: 'customer-crm' });
      assert.equal(message.destination, '0300-1112223');
      const line = screen.locator('[data-pos-customer-notifications] li').first();
      await line.getByText('Thanks for shopping with us.').waitFor();
      await line.getByRole('button', { name: 'Sent' }).click();
      await line.getByText('sent | in-app').waitFor();

      // The customer's CRM file.
      const crmDownload = page.waitForEvent('download');
      await screen.getByRole('button', { name: 'Export CRM' }).click();
      const crm = await crmDownload;
      assert.equal(crm.suggestedFilename(), `customer-${customer.id}-crm.csv`);
      await crm.saveAs(join(folder, 'crm.csv'));
      const crmRows = readFileSync(join(folder, 'crm.csv'), 'utf8').split('\n');
      assert.equal(crmRows[0], '"section","name","value","createdAt"');
      assert.equal(crmRows[1], '"profile","name","Amna Raza",""');
      for (const start of ['"tag","vip",', '"tag","gold",', '"consent","in-app","opted-in",', `"note","'=1+1","general",`]) {
        assert.ok(crmRows.some((row) => row.startsWith(start)), `${start} in ${crmRows.join('\n')}`);
      }

      // Programs are a manager's to set up: the cashier reads why instead of a form.
      await screen.getByRole('tab', { name: 'Programs & setup' }).click();
      await screen.locator('[data-pos-outbound-queue] li').first().waitFor();
      for (const name of ['Save rule', 'Save campaign', 'Save template']) {
        assert.equal(await screen.getByRole('button', { name }).count(), 0, `${name} hidden from a cashier`);
      }
      assert.deepEqual(await screen.locator('[data-pos-program-locked]').allTextContents(), [
        'Managing promotions needs a manager.',
        'Managing promotions needs a manager.',
        'Message templates are set up by a manager.',
      ]);

      const queueDownload = page.waitForEvent('download');
      await screen.getByRole('button', { name: 'Export queue' }).click();
      const queue = await queueDownload;
      assert.equal(queue.suggestedFilename(), 'outbound-notifications.csv');
      await queue.saveAs(join(folder, 'queue.csv'));
      assert.equal(
        readFileSync(join(folder, 'queue.csv'), 'utf8').split('\n')[0],
        '"id","customerId","channel","status","destination","subject","createdAt"',
      );

      // A search the till fails empties the list and says so.
      await page.route(
        (url) => url.port === String(till.port) && url.pathname === '/api/customers/search',
        async (route) => {
          if (route.request().method() === 'OPTIONS') return route.continue();
          const real = await route.fetch();
          return route.fulfill({ response: real, status: 500, contentType: 'application/json', body: '' });
        },
      );
      await screen.getByRole('tab', { name: 'Customers' }).click();
      await screen.getByLabel('Search customers').fill('amna');
      await screen.getByLabel('Search customers').press('Enter');
      await screen.getByText('A server error occurred. Please try again.').waitFor();
      assert.equal(await screen.locator('[data-pos-customer-card]').count(), 0);
    } catch (error) {
      error.message += `\npage errors: ${consoleErrors.join('\n')}`;
      throw error;
    } finally {
      rmSync(folder, { recursive: true, force: true });
      await close();
    }
  });

  it('lets a manager add points and store credit by hand, says so when a debit would go below 0, and set up programs', async () => {
    const { page, consoleErrors, close, sent, api, answered } = await openCustomersPage(till);
    const folder = mkdtempSync(join(tmpdir(), 'pos-customers-'));
    try {
      await signInOnPage(page, MANAGER);
      await openFromNavigation(page, 'Customers');
      const screen = page.locator(SCREEN);
      await screen.getByLabel('Name', { exact: true }).fill('Bilal Khan');
      await screen.getByLabel('Phone number').fill('0300-4445556');
      const created = answered('POST', (path) => path === '/api/customers');
      await screen.getByRole('button', { name: 'Create customer' }).click();
      const customer = await (await created).json();
      await screen.getByRole('heading', { name: 'Profile' }).waitFor();

      // Points and store credit; a debit beyond the balance is refused and says so.
      const points = screen.locator('[data-pos-points]');
      await screen.getByRole('button', { name: 'Add 100 points' }).click();
      await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === '100', `${SCREEN} [data-pos-points]`);
      assert.equal(await points.textContent(), '100');
      const amount = screen.getByLabel('Store credit amount');
      await amount.fill('12.34');
      const credited = answered('GET', (path) => path === `/api/customers/${customer.id}/profile`);
      await screen.getByRole('button', { name: 'Add credit' }).click();
      await credited;
      assert.equal((await api('GET', `/api/customers/${customer.id}/store-credit`)).storeCreditCents, 1234);
      // The profile's answer lands before the screen shows it.
      await page.waitForFunction((selector) => document.querySelector(selector)?.textContent?.includes('12.34'), `${SCREEN} [data-pos-credit]`);
      const shownCredit = await screen.locator('[data-pos-credit]').textContent();
      await amount.fill('50');
      await screen.getByRole('button', { name: 'Debit credit' }).click();
      await screen.locator('[data-pos-customers-notice]').getByText('Store credit cannot go negative').waitFor();
      assert.equal(await amount.inputValue(), '50');
      assert.equal(await screen.locator('[data-pos-credit]').textContent(), shownCredit);
      assert.equal((await api('GET', `/api/customers/${customer.id}/store-credit`)).storeCreditCents, 1234);

      // The credit is in the customer's CRM file, which a manager may export.
      const crmDownload = page.waitForEvent('download');
      await screen.getByRole('button', { name: 'Export CRM' }).click();
      const crmFile = join(folder, 'crm.csv');
      await (await crmDownload).saveAs(crmFile);
      const crmRows = readFileSync(crmFile, 'utf8').split('\n');
      assert.ok(crmRows.some((row) => row.startsWith('"store_credit","credit","1234",')), crmRows.join('\n'));

      // Programs: each save lists its new record under an id of its own.
      await screen.getByRole('tab', { name: 'Programs & setup' }).click();
      for (const [button, list, name, prefix] of [
        ['Save rule', 'loyalty', 'Standard earn', '/api/loyalty/rules/loyalty_rule_'],
        ['Save campaign', 'campaigns', 'Winback campaign', '/api/campaigns/campaign_'],
        ['Save template', 'templates', 'Customer update', '/api/notifications/templates/template_'],
      ]) {
        const saved = page.waitForRequest((request) => isTill(till, request) && request.method() === 'PUT');
        await screen.getByRole('button', { name: button }).click();
        assert.ok(new URL((await saved).url()).pathname.startsWith(prefix));
        await screen.locator(`[data-pos-program-list="${list}"]`).getByText(name).waitFor();
      }
    } catch (error) {
      error.message += `\npage errors: ${consoleErrors.join('\n')}`;
      throw error;
    } finally {
      rmSync(folder, { recursive: true, force: true });
      await close();
    }
  });
});
