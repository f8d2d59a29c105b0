// A salon receptionist sells a booked visit with a deposit, in each tax mode, against a real
// till: the screen asks for the till's own total in the payment dialog, the sale is paid, the
// receipt shows the visit's price, deposit and balance and no order type (printed when the
// register prints by itself), and the visit reads completed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers as bound, DEFAULT_HARDWARE_CONFIG, EVENT_LIMIT_MS, launchBrowser, openFromNavigation, openTill, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const SCREEN = '[data-pos-screen="appointments"]';
const PRINT_COMMAND = 'plugin:thermal-printer|print_thermal_printer';
const PRINTERS = {
  'plugin:thermal-printer|list_thermal_printers': [{ name: 'Front Printer', identifier: 'usb-1' }],
  get_hardware_config: { ...DEFAULT_HARDWARE_CONFIG, printerPort: 'Front Printer' },
};
// Each mode with its universal rate and the rate a visit (no catalog rate) is taxed at.
const MODES = [
  { mode: 'per_product', universalRate: 0.16, rate: 0 },
  { mode: 'universal_override', universalRate: 0.16, rate: 0.16 },
  { mode: 'universal_fallback', universalRate: 0.16, rate: 0.16 },
  { mode: 'universal_exempt', universalRate: 0.17, rate: 0.17 },
];
const digits = (text) => Number(text.replace(/[^0-9.]/g, ''));

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('a salon visit sold against a real till', () => {
  let till;
  let token;
  let location;
  let register;
  before(async () => {
    till = await startTill();
    await publishTenant(till, 3);
    ({ accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password));
    const context = await terminalContext(till, token);
    ({ location, register } = context);
    await expectOk(
      tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: context.register.id, openingFloat: 0 } }),
      'register session',
    );
  });
  after(async () => {
    await till?.stop();
  });

  const api = (method, path, body) => expectOk(tillRequest(till, method, path, { token, body }), `${method} ${path}`);
  // The till keeps one session: the page's sign-in ends the test's, so the test signs in again.
  const signInAgain = async () => {
    ({ accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password));
  };

  for (const [index, { mode, universalRate, rate }] of MODES.entries()) {
    it(`sells the balance at the till's total, prints and completes the visit (${mode})`, async () => {
      const autoPrint = index % 2 === 1;
      await signInAgain();
      const settingsPath = `/api/settings?registerId=${encodeURIComponent(register.id)}`;
      const settings = await api('GET', settingsPath);
      await api('PUT', settingsPath, { tax: { mode, universalRate }, hardware: { ...(settings.hardware ?? {}), printerAutoPrintReceipt: autoPrint } });
      const visit = await api('POST', '/api/appointments', {
        locationId: location.id,
        serviceName: `Colour ${mode}`,
        servicePrice: 1000,
        deposit: 200,
        scheduledAt: new Date().toISOString(),
      });
      const total = Math.round((800 + Math.round(800 * rate * 100) / 100) * 100) / 100;

      const opened = await openTill(browser, { answers: { ...bound(till, 3), ...PRINTERS } });
      const { page } = opened;
      try {
        await signInOnPage(page, OWNER);
        await openFromNavigation(page, /^Appointments/);
        const card = page.locator(SCREEN).locator(`[data-pos-appointment="${visit.id}"]`);
        await card.waitFor();
        const money = await card.locator('[data-pos-visit-money]').innerText();
        assert.match(money, /^Price .*1,000\.00 · Deposit .*200\.00 · Balance .*800\.00$/);

        const sold = page.waitForResponse((response) => response.request().method() === 'POST' && new URL(response.url()).pathname === '/api/orders');
        await card.getByRole('button', { name: 'Create sale' }).click();
        const payment = page.getByRole('dialog').filter({ hasText: 'Cash payment' });
        await payment.waitFor();
        assert.equal(digits(await payment.locator('input').inputValue()), total, 'the dialog asks for the till\'s total');
        await payment.getByRole('button', { name: 'Continue' }).click();
        const order = await (await sold).json();
        assert.equal(order.status, 1, JSON.stringify(order));
        assert.equal(order.totalAmount, total);

        const receipt = page.locator('[data-pos-receipt-dialog]');
        await receipt.getByRole('heading', { name: 'Sale complete' }).waitFor();
        const shown = await receipt.innerText();
        assert.doesNotMatch(shown, /Order type/);
        for (const row of [/Service price:\s*1000\.00/, /Deposit paid:\s*200\.00/, /Balance:\s*800\.00/]) assert.match(shown, row);
        await receipt.getByRole('button', { name: 'Close receipt' }).first().click();

        await card.locator('[data-pos-appointment-status]', { hasText: 'Completed' }).waitFor();
        assert.equal(await card.getByRole('button', { name: 'Create sale' }).count(), 0);
        const prints = async () => (await opened.calls()).filter((call) => call.cmd === PRINT_COMMAND).length;
        if (autoPrint) {
          const deadline = Date.now() + EVENT_LIMIT_MS;
          while ((await prints()) === 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
        }
        assert.equal(await prints(), autoPrint ? 1 : 0, 'printed as the register prints');
        await signInAgain();
        const stored = await api('GET', `/api/orders/${order.id}`);
        assert.equal(stored.status, 1);
      } catch (error) {
        error.message += `\npage errors: ${opened.consoleErrors.join('\n')}`;
        throw error;
      } finally {
        await opened.close();
      }
    });
  }
});
