import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { launchBrowser, openTill, PAGE_ORIGIN } from './harness.mjs';
import { createUser, OWNER, publishTenant, signInThroughApi, startTill, tillRequest } from './till.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const CASHIER = { email: 'cashier@till.test', password: 'cashier-secret-1' };
const SIGN_IN = '[data-pos-screen="sign-in"]';
// Where "/dashboard" lands a retail till whose features leave its overview on.
const LANDING = '#/dashboard/overview';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A published retail till with a cashier, the owner's token, and the page pointed at it.
async function withTill(body, { signInOwner = false } = {}) {
  const till = await startTill();
  let page;
  try {
    await publishTenant(till, 1);
    const owner = await signInThroughApi(till, OWNER.email, OWNER.password);
    await createUser(till, owner.accessToken, { email: CASHIER.email, role: 3, password: CASHIER.password, firstName: 'Cash' });
    if (signInOwner) await signInThroughApi(till, OWNER.email, OWNER.password);
    page = await openTill(browser, { answers: { get_industry_code: 1, onboarding_get_status: { state: 'Bound', industry: 1 }, get_api_port: till.port } });
    const sent = recordTillRequests(page.page, till.port);
    await body({ till, ...page, sent, owner });
  } finally {
    await page?.close();
    await till.stop();
  }
}

// Every request the page sends to the till (CORS preflights aside), with its bearer header.
function recordTillRequests(page, port) {
  const sent = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.port !== String(port) || request.method() === 'OPTIONS') return;
    sent.push({ method: request.method(), path: url.pathname, authorization: request.headers().authorization ?? null });
  });
  return sent;
}

// The session's own requests; the signed-in shell adds reads of its own (features, terminals).
const calls = (sent) => sent.filter(({ path }) => path.startsWith('/api/auth/')).map(({ method, path }) => `${method} ${path}`);

async function signIn(page, { identifier = CASHIER.email, password = CASHIER.password, remember = true } = {}) {
  const form = page.locator(SIGN_IN);
  await form.getByLabel('Username or email').fill(identifier);
  await form.getByLabel('Password').fill(password);
  await form.getByLabel('Remember me').setChecked(remember);
  await form.getByRole('button', { name: 'Sign in' }).click();
}

const storedUser = (page) => page.evaluate(() => JSON.parse(window.localStorage.getItem('user') ?? 'null'));
const signedInArea = (page) => page.getByRole('button', { name: 'Logout' }).waitFor();

async function hashBecomes(page, hash) {
  await page.waitForFunction((wanted) => window.location.hash === wanted, hash);
}

describe('sign-in against the till', () => {
  it('refuses a wrong password with the sign-in sentence and no renewal', async () => {
    await withTill(async ({ page, sent }) => {
      await page.locator(SIGN_IN).waitFor();
      await signIn(page, { password: 'wrong-password' });
      await page.getByRole('alert').getByText('Unable to login. Please check username and password.').waitFor();
      assert.deepEqual(calls(sent), ['POST /api/auth/login']);
      assert.equal(new URL(page.url()).hash, '#/login');
    });
  });

  it('signs a cashier in with the permissions the till grants, the token on every later request', async () => {
    await withTill(async ({ page, sent }) => {
      await page.locator(SIGN_IN).waitFor();
      // In the shell the user-name field takes the focus.
      await page.waitForFunction(() => document.activeElement?.getAttribute('autocomplete') === 'username');
      await signIn(page);
      await hashBecomes(page, LANDING);
      await signedInArea(page);
      const user = await storedUser(page);
      assert.deepEqual(user.permissions, ['cash.movement.create']);
      assert.equal(user.role, 3);
      const login = sent.findIndex(({ path }) => path === '/api/auth/login');
      const later = sent.slice(login + 1);
      assert.deepEqual(calls(later), ['GET /api/auth/permissions']);
      const token = await page.evaluate(() => window.localStorage.getItem('token'));
      for (const request of later) assert.equal(request.authorization, `Bearer ${token}`);
    });
  });

  it('still signs in when the permissions cannot be read, leaving the user without a list', async () => {
    await withTill(async ({ page }) => {
      await page.route('**/api/auth/permissions', (route) => {
        const cors = {
          'Access-Control-Allow-Origin': PAGE_ORIGIN,
          'Access-Control-Allow-Methods': 'GET, OPTIONS',
          'Access-Control-Allow-Headers': 'authorization, content-type, x-app-runtime',
        };
        if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
        return route.fulfill({ status: 500, headers: cors, contentType: 'application/json', body: '{"error":"store_busy"}' });
      });
      await page.locator(SIGN_IN).waitFor();
      await signIn(page);
      await hashBecomes(page, LANDING);
      await signedInArea(page);
      const user = await storedUser(page);
      assert.equal(user.email, CASHIER.email);
      assert.equal('permissions' in user, false);
    });
  });

  it('forgets an unremembered session on reload and restores a remembered one without "/auth/me"', async () => {
    await withTill(async ({ page, sent }) => {
      await page.locator(SIGN_IN).waitFor();
      await signIn(page, { remember: false });
      await signedInArea(page);
      assert.deepEqual(
        await page.evaluate(() => ['token', 'refreshToken', 'user'].map((key) => window.localStorage.getItem(key))),
        [null, null, null],
      );
      await page.reload();
      await page.locator(SIGN_IN).waitFor();
      assert.equal(new URL(page.url()).hash, '#/login');
      assert.equal(await page.locator(SIGN_IN).getByLabel('Remember me').isChecked(), false);

      await signIn(page, { remember: true });
      await signedInArea(page);
      sent.length = 0;
      await page.reload();
      await hashBecomes(page, LANDING);
      await signedInArea(page);
      assert.deepEqual(calls(sent), ['GET /api/auth/permissions']);
    });
  });

  it('renews a lone refresh token at start, then reads the user and the permissions', async () => {
    await withTill(async ({ till, page, sent }) => {
      await page.locator(SIGN_IN).waitFor();
      const session = await signInThroughApi(till, CASHIER.email, CASHIER.password);
      await page.evaluate((refreshToken) => window.localStorage.setItem('refreshToken', refreshToken), session.refreshToken);
      sent.length = 0;
      await page.reload();
      await signedInArea(page);
      await hashBecomes(page, LANDING);
      assert.deepEqual(calls(sent), ['POST /api/auth/refresh', 'GET /api/auth/me', 'GET /api/auth/permissions']);
      assert.equal(sent[0].authorization, null);
      assert.deepEqual((await storedUser(page)).permissions, ['cash.movement.create']);
    });
  });

  it('ends a session whose token the till does not know', async () => {
    await withTill(async ({ page }) => {
      await page.locator(SIGN_IN).waitFor();
      await page.evaluate(() => {
        window.localStorage.setItem('token', 'not-a-token-of-this-till');
        window.localStorage.setItem('user', JSON.stringify({ id: 'u', role: 3 }));
      });
      await page.reload();
      await page.locator(SIGN_IN).waitFor();
      assert.equal(new URL(page.url()).hash, '#/login');
      assert.deepEqual(
        await page.evaluate(() => ['token', 'refreshToken', 'user'].map((key) => window.localStorage.getItem(key))),
        [null, null, null],
      );
    });
  });

  it('takes a session handed over in the window name only when it is a hand-off', async () => {
    await withTill(async ({ till, page }) => {
      await page.locator(SIGN_IN).waitFor();
      await page.evaluate(() => {
        window.name = JSON.stringify({ type: 'another-record', token: 't', user: { id: 'u' } });
        window.location.hash = '#/auth/handoff';
      });
      await hashBecomes(page, '#/login');
      assert.equal(await page.evaluate(() => window.name), '');

      const session = await signInThroughApi(till, CASHIER.email, CASHIER.password);
      await page.evaluate((handoff) => {
        window.name = JSON.stringify(handoff);
        window.location.hash = '#/auth/handoff';
      }, { type: 'quorvel-pos-auth-handoff', token: session.accessToken, refreshToken: session.refreshToken, user: session.user });
      await signedInArea(page);
      await hashBecomes(page, LANDING);
      assert.equal(await page.evaluate(() => window.name), '');
      assert.equal(await page.evaluate(() => window.localStorage.getItem('token')), session.accessToken);
    });
  });

  it('signs out with the bearer token it ends, which the till then refuses', async () => {
    await withTill(async ({ till, page, sent }) => {
      await page.locator(SIGN_IN).waitFor();
      await signIn(page);
      await signedInArea(page);
      const token = await page.evaluate(() => window.localStorage.getItem('token'));
      const answered = page.waitForResponse((response) => response.url().endsWith('/api/auth/logout') && response.request().method() === 'POST');
      await page.getByRole('button', { name: 'Logout' }).click();
      assert.equal((await answered).status(), 204);
      await page.locator(SIGN_IN).waitFor();
      assert.equal(new URL(page.url()).hash, '#/login');
      const logout = sent.find(({ path }) => path === '/api/auth/logout');
      assert.equal(logout.authorization, `Bearer ${token}`);
      const me = await tillRequest(till, 'GET', '/api/auth/me', { token });
      assert.equal(me.status, 401);
    });
  });
});

// The client's own query serializer, compiled from its source, against the till's reading.
async function loadSerializer() {
  const source = readFileSync(join(here, '..', 'src', 'core', 'api', 'queryString.ts'), 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  return import(`data:text/javascript;base64,${Buffer.from(outputText).toString('base64')}`);
}

describe('query values', () => {
  it('reach the till exactly as the screen gave them', async () => {
    const { serializeQuery } = await loadSerializer();
    const till = await startTill();
    try {
      await publishTenant(till, 1);
      const owner = await signInThroughApi(till, OWNER.email, OWNER.password);
      for (const text of ['coca cola & tea+milk', '100% = 50%+50%', 'café ☕ #1']) {
        // The rate of a currency to itself echoes both codes as the till read them.
        const answer = await tillRequest(till, 'GET', `/api/fxrates/rate?${serializeQuery({ from: text, to: text })}`, {
          token: owner.accessToken,
        });
        assert.equal(answer.status, 200, answer.text);
        assert.deepEqual([answer.json.from, answer.json.to], [text, text]);
      }
    } finally {
      await till.stop();
    }
  });
});
