import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openTill } from './harness.mjs';
import { signInThroughApi, startTill, tillRequest } from './till.mjs';

const WIZARD = '[data-pos-screen="onboarding"]';
const SIGN_IN = '[data-pos-screen="sign-in"]';
const PUBLISH_MEMBERS = [
  'tenantId', 'displayName', 'industry', 'businessType', 'revenueAuthority', 'storeName', 'storeCity',
  'storeAddress', 'storePhone', 'terminalDisplayName', 'terminalSerialHint', 'isPrimaryInventory',
  'ownerFullName', 'ownerEmail', 'ownerPassword', 'moduleKeys',
];
const DRAFT_OWNER = { ownerFullName: 'Corner Owner', ownerEmail: 'owner@corner.test', ownerPassword: 'corner-secret-1' };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A fresh till, and its page in the shell with the bridge reading the till's own onboarding state.
async function withEmptyTill(body, { seed, hash = '', tillEnv = {} } = {}) {
  const till = await startTill({ env: tillEnv });
  let opened;
  try {
    if (seed) await seed(till);
    opened = await openTill(browser, {
      hash,
      answers: {
        get_industry_code: 0,
        get_api_port: till.port,
        onboarding_get_status: { fromTill: `http://127.0.0.1:${till.port}/api/onboarding/status` },
      },
    });
    await body({ till, ...opened });
  } finally {
    await opened?.close();
    await till.stop();
  }
}

async function seedLocalDraft(till) {
  const answer = await tillRequest(till, 'POST', '/api/onboarding/local-draft', {
    body: { displayName: 'Corner Shop', industry: 1, storeName: 'Main', terminalDisplayName: 'Register 1', ...DRAFT_OWNER },
  });
  assert.equal(answer.status, 200, answer.text);
  assert.equal(answer.json.state, 'LocalDraft');
}

async function onboardingState(till) {
  return (await tillRequest(till, 'GET', '/api/onboarding/status')).json;
}

// The till's requests from the page, with their bodies (CORS preflights aside).
function recordTillRequests(page, port) {
  const sent = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.port !== String(port) || request.method() === 'OPTIONS') return;
    sent.push({ method: request.method(), path: url.pathname, body: request.postData() });
  });
  return sent;
}

async function signIn(page, identifier, password) {
  const form = page.locator(SIGN_IN);
  await form.getByLabel('Username or email').fill(identifier);
  await form.getByLabel('Password').fill(password);
  await form.getByRole('button', { name: 'Sign in' }).click();
  // The signed-in area: its landing screen under "/dashboard" with the shell's sign-out button.
  await page.waitForFunction(() => window.location.hash.startsWith('#/dashboard'));
  await page.getByRole('button', { name: 'Logout' }).waitFor();
}

async function pick(page, field, option) {
  await page.getByRole('combobox', { name: field }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

describe('setting a new till up in the window', () => {
  it('tries the cloud, then creates a pharmacy and hands the page to the pharmacy application', async () => {
    await withEmptyTill(async ({ till, page, calls }) => {
      const wizard = page.locator(`[data-pos-title-bar] ~ * ${WIZARD}`);
      await wizard.getByRole('heading', { name: 'Set up this register' }).waitFor();
      await page.waitForFunction(() =>
        window.__FAKE_BRIDGE_CALLS__.some((call) => call.cmd === 'plugin:window|center'),
      );
      const windowCalls = (await calls()).filter((call) => /\|(set_size|center|maximize)$/.test(call.cmd));
      assert.deepEqual(
        windowCalls.map((call) => [call.cmd, call.args.value ?? null]),
        [
          ['plugin:window|set_size', { Logical: { width: 960, height: 720 } }],
          ['plugin:window|center', null],
        ],
      );

      // The till's cloud is a closed port: the till's own sentence, and the code stays.
      await wizard.getByRole('button', { name: /Connect to existing tenant/ }).click();
      const code = wizard.getByLabel('Setup code');
      await code.fill('abcd-efgh-ijkl');
      await wizard.getByRole('button', { name: 'Connect', exact: true }).click();
      await wizard
        .getByRole('alert')
        .getByText('Could not reach the Quorvel cloud. Check the internet connection and try again. (', { exact: false })
        .waitFor();
      assert.equal(await code.inputValue(), 'abcd-efgh-ijkl');

      await wizard.getByRole('button', { name: 'Back' }).click();
      await wizard.getByRole('button', { name: /Create new tenant/ }).click();
      await wizard.getByLabel('Business name').fill('Bars Pharmacy');
      await pick(page, 'Industry', 'Pharmacy');
      await wizard.getByRole('button', { name: 'Continue' }).click();
      await wizard.getByLabel('Store name').fill('Main Street');
      await wizard.getByRole('button', { name: 'Continue' }).click();
      await wizard.getByLabel('Full name').fill('Bar Owner');
      await wizard.getByLabel('Email').fill('owner@bars.test');
      await wizard.getByLabel('Password', { exact: true }).fill('bars-secret-1');
      await wizard.getByLabel('Confirm password').fill('bars-secret-1');

      // Survives only when the page is not reloaded.
      await page.evaluate(() => {
        window.__beforeHandoff = 'kept';
      });
      const sent = recordTillRequests(page, till.port);
      await wizard.getByRole('button', { name: 'Save & continue' }).click();
      await page.locator('[data-pos-app="pharmacy"]').waitFor();
      await page.locator(SIGN_IN).waitFor();
      assert.equal(new URL(page.url()).hash, '#/login');
      assert.equal(await page.evaluate(() => window.__beforeHandoff), 'kept');

      const publishes = sent.filter((request) => request.path === '/api/onboarding/publish');
      assert.equal(publishes.length, 1);
      const body = JSON.parse(publishes[0].body);
      assert.deepEqual(Object.keys(body), PUBLISH_MEMBERS);
      assert.match(body.tenantId, /^BP-\d{2}-\d{4}$/);
      assert.deepEqual(
        { ...body, tenantId: undefined, moduleKeys: undefined },
        {
          tenantId: undefined,
          displayName: 'Bars Pharmacy',
          industry: 2,
          businessType: 'Pharmacy',
          revenueAuthority: 1,
          storeName: 'Main Street',
          storeCity: null,
          storeAddress: null,
          storePhone: null,
          terminalDisplayName: 'Register 1',
          terminalSerialHint: null,
          isPrimaryInventory: true,
          ownerFullName: 'Bar Owner',
          ownerEmail: 'owner@bars.test',
          ownerPassword: 'bars-secret-1',
          moduleKeys: undefined,
        },
      );
      assert.ok(body.moduleKeys.includes('pharmacy') && body.moduleKeys.includes('settings'));

      await signIn(page, 'owner@bars.test', 'bars-secret-1');
      const status = await onboardingState(till);
      assert.deepEqual([status.state, status.industry, status.displayName], ['Bound', 2, 'Bars Pharmacy']);
    });
  });

  // A fresh till opens the retail application; every industry can be set up from its wizard.
  for (const industry of [
    {
      label: 'Restaurant / Cafe',
      code: 4,
      slug: 'restaurant',
      business: 'Karahi House',
      checked: ['Order Pad', 'Tables', 'Kitchen Display'],
      navigation: ['Order Pad', 'Tables', 'Kitchen Display'],
    },
    {
      label: 'Hospital',
      code: 7,
      slug: 'hospital',
      business: 'City Clinic',
      checked: ['Patients', 'Encounters', 'Wards'],
      navigation: ['Patients', 'Encounters', 'Wards'],
    },
  ]) {
    it(`sets a ${industry.slug} up on a fresh till and lands in its application`, async () => {
      await withEmptyTill(async ({ till, page }) => {
        const wizard = page.locator(`[data-pos-title-bar] ~ * ${WIZARD}`);
        await wizard.getByRole('button', { name: /Create new tenant/ }).click();
        await wizard.getByLabel('Business name').fill(industry.business);
        await page.getByRole('combobox', { name: 'Industry' }).click();
        assert.deepEqual(await page.getByRole('option').allTextContents().then((texts) => texts.map((text) => text.trim())), [
          'Retail', 'Pharmacy', 'Salon / Spa / Clinic', 'Restaurant / Cafe', 'Hotel', 'General Invoicing', 'Hospital',
        ]);
        await page.getByRole('option', { name: industry.label, exact: true }).click();
        // The industry's own modules, its recommended ones ticked.
        for (const module of industry.checked) {
          assert.equal(await wizard.getByRole('checkbox', { name: module, exact: true }).isChecked(), true, module);
        }
        await wizard.getByRole('button', { name: 'Continue' }).click();
        await wizard.getByLabel('Store name').fill('Main Street');
        await wizard.getByRole('button', { name: 'Continue' }).click();
        await wizard.getByLabel('Full name').fill('First Owner');
        await wizard.getByLabel('Email').fill(`owner@${industry.slug}.test`);
        await wizard.getByLabel('Password', { exact: true }).fill('first-secret-1');
        await wizard.getByLabel('Confirm password').fill('first-secret-1');
        await wizard.getByRole('button', { name: 'Save & continue' }).click();

        await page.locator(`[data-pos-app="${industry.slug}"]`).waitFor();
        await signIn(page, `owner@${industry.slug}.test`, 'first-secret-1');
        for (const item of industry.navigation) await page.getByRole('link', { name: item, exact: true }).first().waitFor();
        const status = await onboardingState(till);
        assert.deepEqual([status.state, status.industry], ['Bound', industry.code]);
      });
    });
  }

  it('reviews a stored draft: starts over, then adds a register and a cashier and creates the tenant', async () => {
    await withEmptyTill(
      async ({ till, page }) => {
        const wizard = page.locator(WIZARD);
        await wizard.getByRole('heading', { name: 'Create local tenant' }).waitFor();

        await wizard.getByRole('button', { name: 'Start over' }).click();
        const dialog = page.getByRole('dialog');
        await dialog.getByText('Discard the current draft and start over?').waitFor();
        await dialog.getByRole('button', { name: 'Confirm' }).click();
        await wizard.getByRole('heading', { name: 'Set up this register' }).waitFor();
        assert.equal((await onboardingState(till)).state, 'Uninitialized');

        await seedLocalDraft(till);
        await page.reload();
        await wizard.getByRole('heading', { name: 'Create local tenant' }).waitFor();
        await wizard.getByText('Edit stores & users').click();
        const main = wizard.locator('[data-pos-draft-store="Main"]');
        await main.getByRole('button', { name: '+ Register' }).click();
        await main.getByLabel('Register display name').fill('Register 2');
        await main.getByRole('button', { name: 'Add register' }).click();
        await main.locator('[data-pos-draft-register="Register 2"]').waitFor();

        await main.getByRole('button', { name: '+ User' }).click();
        await main.getByLabel('Full name').fill('Cash One');
        await main.getByLabel('Email (POS login)').fill('cash@corner.test');
        await main.getByLabel('Initial password').fill('cash-secret-1');
        await main.getByRole('button', { name: 'Add user' }).click();
        await main.locator('[data-pos-draft-user="cash@corner.test"]').getByText('Cashier').waitFor();

        const second = main.locator('[data-pos-draft-register="Register 2"]');
        await second.getByRole('button', { name: 'Use as this register' }).click();
        await second.getByText('This register', { exact: true }).waitFor();
        await wizard.getByText('Main · Register 2 ·').waitFor();

        await wizard.getByRole('button', { name: 'Create tenant' }).click();
        await page.locator(SIGN_IN).waitFor();
        assert.equal(new URL(page.url()).hash, '#/login');
        await signIn(page, 'cash@corner.test', 'cash-secret-1');

        const cashier = await signInThroughApi(till, 'cash@corner.test', 'cash-secret-1');
        const context = await tillRequest(till, 'GET', '/api/terminals/context', { token: cashier.accessToken });
        assert.equal(context.status, 200, context.text);
        assert.deepEqual(context.json.registers.map((register) => register.name), ['Register 2']);
      },
      { seed: seedLocalDraft, hash: '#/onboarding' },
    );
  });
});

// The cloud of a business that exists already, on plain HTTP at 127.0.0.1: the setup code's
// enrolment and the binding of store S1 and register R1 of tenant T1.
async function startStubCloud() {
  const credential = `dvc_${'d'.repeat(64)}`;
  const tenant = { tenantId: 'T1', displayName: 'Cafe One', industry: 4 };
  const stores = [
    { id: 'S1', name: 'Main', city: 'Lahore', isActive: true },
    { id: 'S2', name: 'Other', city: null, isActive: true },
  ];
  const terminalsByStoreId = { S1: [{ id: 'R1', storeId: 'S1', displayName: 'Front' }], S2: [] };
  const answers = {
    '/api/devices/enroll': () => [
      201,
      { deviceId: 'D-1', credential, posApiUrl: `${server.origin}/api`, tenant, stores, terminalsByStoreId,
        staffByStoreId: { S1: [{ id: 'U1', fullName: 'Owner', role: 1 }] } },
    ],
    '/api/devices/bind': () => [
      200,
      { tenant, stores, terminalsByStoreId, register: { id: 'R1', displayName: 'Front' },
        users: [{ id: 'U1', email: 'owner@cafe.test', fullName: 'Owner', role: 1, passwordHash: 'stored-hash', storeId: 'S1' }] },
    ],
  };
  const seen = [];
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      seen.push({ method: request.method, path: request.url, authorization: request.headers.authorization, body });
      const answer = request.method === 'POST' ? answers[request.url] : undefined;
      const [status, json] = answer ? answer() : [404, { error: 'not_found' }];
      response.writeHead(status, { 'content-type': 'application/json' });
      response.end(JSON.stringify(json));
    });
  });
  await new Promise((resolveListen) => server.listen(0, '127.0.0.1', resolveListen));
  server.origin = `http://127.0.0.1:${server.address().port}`;
  return { origin: server.origin, credential, seen, close: () => new Promise((done) => server.close(done)) };
}

describe('joining a business that exists in the cloud', () => {
  it('binds the till to the chosen store and register with a setup code', async () => {
    const cloud = await startStubCloud();
    try {
      await withEmptyTill(
        async ({ till, page }) => {
          const wizard = page.locator(WIZARD);
          await wizard.getByRole('button', { name: /Connect to existing tenant/ }).click();
          await wizard.getByLabel('Setup code').fill('abcd-efgh-ijkl');
          await wizard.getByRole('button', { name: 'Connect', exact: true }).click();
          await wizard.getByRole('button', { name: /^Main/ }).click();
          await wizard.getByRole('button', { name: 'Front' }).click();
          await wizard.getByRole('button', { name: 'Continue' }).click();
          await wizard.getByRole('button', { name: 'Connect register' }).click();
          await wizard.locator('[data-pos-connected]').getByText('Connected successfully').waitFor();

          const status = await onboardingState(till);
          assert.deepEqual([status.state, status.tenantId, status.storeId, status.terminalId], ['Bound', 'T1', 'S1', 'R1']);
          const binds = cloud.seen.filter((request) => request.path === '/api/devices/bind');
          assert.equal(binds.length, 1);
          assert.equal(binds[0].authorization, `Bearer ${cloud.credential}`);
        },
        { tillEnv: { POS_CLOUD_ORIGIN: cloud.origin, POS_API_URL: cloud.origin } },
      );
    } finally {
      await cloud.close();
    }
  });
});
