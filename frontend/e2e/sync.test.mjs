import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { boundAnswers, launchBrowser, openTill, SIGN_IN_SCREEN, signInOnPage } from './harness.mjs';
import { expectOk, OWNER, publishTenant, signInThroughApi, startTill, terminalContext, tillRequest } from './till.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const FAKE_CLOUD = resolve(process.env.POS_FAKE_SYNC_CLOUD || join(here, '..', '..', 'build', 'fake_sync_cloud'));
const FOOTER = '[data-pos-status-footer]';
const SCREEN = '[data-pos-screen="sync"]';
const STARTED =
  'Sync started. This register will keep working while changes upload and cloud updates download in the background.';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The fake sync cloud as its own process on a free loopback port; `args` adds its fault switches.
// Stopped by its process id.
async function startFakeCloud(args = []) {
  if (!existsSync(FAKE_CLOUD)) throw new Error(`No fake sync cloud at ${FAKE_CLOUD}; build the fake_sync_cloud target`);
  const child = spawn(FAKE_CLOUD, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolveExit) => child.once('exit', resolveExit));
  const lines = await new Promise((resolveLines, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error('the fake sync cloud did not announce its port')), 20_000);
    child.once('error', reject);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = output.split('\n');
      if (found.length >= 3) {
        clearTimeout(timer);
        resolveLines(found);
      }
    });
  });
  const origin = `http://127.0.0.1:${Number(lines[0])}`;
  return {
    origin,
    apiUrl: `${origin}/api`,
    key: lines[1].trim(),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        process.kill(child.pid, 'SIGTERM');
        await exited;
      }
    },
  };
}

// A retail till whose cloud is the fake, with the owner signed in through the API. `ported` says
// whether the till answers the sync status yet.
async function syncedTill(cloudArgs = []) {
  const cloud = await startFakeCloud(cloudArgs);
  const till = await startTill({ env: { POS_API_URL: cloud.apiUrl, POS_CLOUD_ORIGIN: cloud.origin } });
  await publishTenant(till, 1);
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const probe = await tillRequest(till, 'GET', '/api/sync/status', { token });
  const ported = !(probe.status === 501 && probe.json?.error === 'native_api_endpoint_not_ported');
  const shop = {
    cloud,
    till,
    // The till keeps one session: once the page signs in, its token replaces this one.
    token,
    ported,
    status: () => expectOk(tillRequest(till, 'GET', '/api/sync/status', { token: shop.token }), 'sync status'),
    async stop() {
      await till.stop();
      await cloud.stop();
    },
  };
  return shop;
}

// Waits until the till's own status satisfies `done`.
async function statusBecomes(shop, done, what) {
  const deadline = Date.now() + 60_000;
  let status;
  while (Date.now() < deadline) {
    status = await shop.status();
    if (done(status)) return status;
    await new Promise((resolveWait) => setTimeout(resolveWait, 200));
  }
  throw new Error(`the till's sync status never showed ${what}: ${JSON.stringify(status)}`);
}

async function openSignedIn(shop, options = {}) {
  const opened = await openTill(browser, { answers: boundAnswers(shop.till, 1), ...options });
  await opened.page.locator(SIGN_IN_SCREEN).waitFor();
  await signInOnPage(opened.page, OWNER);
  shop.token = await opened.page.evaluate(() => window.localStorage.getItem('token'));
  return opened;
}

async function openSyncScreen(page) {
  await page.evaluate(() => (window.location.hash = '#/dashboard/sync'));
  await page.locator(SCREEN).waitFor();
}

const twoDigits = (n) => String(n).padStart(2, '0');

describe('the sync views against a till whose cloud is the fake', () => {
  let shop;
  before(async () => {
    shop = await syncedTill();
  });
  after(async () => {
    await shop?.stop();
  });

  it('shows a till with nothing pending as synced', async (t) => {
    if (!shop.ported) return t.skip('the till does not answer the sync status yet');
    await expectOk(tillRequest(shop.till, 'POST', '/api/sync/force', { token: shop.token, body: {} }), 'force');
    const settled = await statusBecomes(shop, (status) => status.outbox?.pending === 0 && status.pendingPushCount === 0 && status.lastPullAt, 'a pull');
    const { page, close } = await openSignedIn(shop);
    try {
      const footer = page.locator(FOOTER);
      await footer.locator('[data-sync-badge="green"]', { hasText: 'Synced' }).waitFor();
      // Background pulls go on: the footer shows the pull its latest poll saw, which may be one
      // the test read before or after it. Every pull time the test has seen is a right answer.
      const shownAt = (at) => `Synced ${twoDigits(new Date(at).getHours())}:${twoDigits(new Date(at).getMinutes())}`;
      const seen = new Set([shownAt(settled.lastPullAt)]);
      // A poll that lands inside a background cycle shows the busy line instead, for a while on a loaded machine.
      const deadline = Date.now() + 60_000;
      let line;
      for (;;) {
        seen.add(shownAt((await shop.status()).lastPullAt));
        line = await footer.getByText(/^Synced \d\d:\d\d$/).textContent({ timeout: 1_000 }).catch(() => null);
        if (seen.has(line) || Date.now() > deadline) break;
        await new Promise((resolveWait) => setTimeout(resolveWait, 500));
      }
      assert.ok(seen.has(line), `${line} is none of ${[...seen].join(', ')} (footer: ${await footer.textContent()})`);
    } finally {
      await close();
    }
  });

  it('shows the screen with the till’s figures and starts a sync from it', async (t) => {
    if (!shop.ported) return t.skip('the till does not answer the sync status yet');
    const { page, close } = await openSignedIn(shop);
    try {
      await openSyncScreen(page);
      const screen = page.locator(SCREEN);
      await screen.getByText('Local register ↔ cloud ledger').waitFor();
      await screen.getByRole('heading', { name: 'Sync', exact: true }).waitFor();
      await screen.getByText('No recent sync activity.').or(screen.locator('[data-pos-sync-activity] li').first()).waitFor();
      const status = await shop.status();
      const tile = (name) => screen.locator(`[data-pos-sync-tile="${name}"]`).innerText();
      assert.match(await tile('queued'), new RegExp(`Queued to upload\\s+${status.outbox.pending}`));
      assert.match(await tile('undeliverable'), new RegExp(`Undeliverable\\s+${status.outbox.dead + status.outbox.rejected}`));
      assert.match(await tile('conflicts'), new RegExp(`Open conflicts\\s+${status.unreviewedConflictCount}`));
      assert.match(await tile('received'), /Received up to\s+#\d+/);
      assert.equal(await screen.locator('[data-pos-oversells]').count(), 0);
      assert.equal(await screen.getByText('Nearby tills').count(), 0);

      const forced = page.waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === '/api/sync/force');
      await screen.getByRole('button', { name: 'Sync now' }).click();
      await forced;
      await screen.getByRole('status').filter({ hasText: STARTED }).waitFor();
    } finally {
      await close();
    }
  });

  it('settles a conflict the till recorded for an unknown type', async (t) => {
    if (!shop.ported) return t.skip('the till does not answer the sync status yet');
    const { location } = await terminalContext(shop.till, shop.token);
    // Another till of the branch sends a change of a type this till does not know.
    const pushed = await fetch(`${shop.cloud.apiUrl}/sync/push`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${shop.cloud.key}` },
      body: JSON.stringify({
        branchId: location.id,
        terminalId: 'till-other',
        changes: [{ changeId: 'widget-change-1', entityType: 'widget', entityId: 'w-1', operation: 'upsert', payload: { name: 'Gear' } }],
      }),
    });
    assert.equal(pushed.status, 200);
    await expectOk(tillRequest(shop.till, 'POST', '/api/sync/force', { token: shop.token, body: {} }), 'force');
    const status = await statusBecomes(
      shop,
      (answer) => (answer.recentConflicts ?? []).some((conflict) => conflict.entityType === 'widget' && conflict.reviewed !== true),
      'the widget conflict',
    );
    const conflict = status.recentConflicts.find((entry) => entry.entityType === 'widget');

    const { page, close } = await openSignedIn(shop);
    try {
      await openSyncScreen(page);
      const list = page.locator('[data-pos-sync-conflicts]');
      // A first read that fails on a loaded machine shows again with the screen's 30 s reload.
      await list.getByText('Conflicts need review').waitFor({ timeout: 70_000 }).catch(async (error) => {
        const shown = await page.locator(SCREEN).textContent({ timeout: 1_000 }).catch(() => '(no sync screen)');
        throw new Error(`${error.message}\nat ${page.url()} the screen read: ${shown}`);
      });
      const row = list.locator('li', { hasText: 'Widget' });
      for (const name of ['Keep local', 'Keep cloud', 'Ignore']) await row.getByRole('button', { name }).waitFor();
      const sent = page.waitForRequest((request) => request.method() === 'POST' && request.url().includes('/api/sync/conflicts/'));
      await row.getByRole('button', { name: 'Ignore' }).click();
      const request = await sent;
      assert.equal(new URL(request.url()).pathname, `/api/sync/conflicts/${encodeURIComponent(conflict.conflictId)}/ignore`);
      assert.match(new URL(request.url()).pathname, /^\/api\/sync\/conflicts\/pull-conflict%3A/);
      await page.locator(SCREEN).getByRole('status').filter({ hasText: 'Conflict resolved.' }).waitFor();
      await row.waitFor({ state: 'detached' });
    } finally {
      await close();
    }
  });
});

describe('the footer of a till whose pushes the cloud refuses', () => {
  let shop;
  before(async () => {
    shop = await syncedTill(['--unavailable', '1']);
  });
  after(async () => {
    await shop?.stop();
  });

  it('shows the changes waiting to upload', async (t) => {
    if (!shop.ported) return t.skip('the till does not answer the sync status yet');
    const { location } = await terminalContext(shop.till, shop.token);
    await expectOk(
      tillRequest(shop.till, 'POST', `/api/products?locationId=${encodeURIComponent(location.id)}`, {
        token: shop.token,
        body: { name: 'Sync Test Tea', sku: 'SYNC-TEA', price: 100, initialStock: 5 },
      }),
      'product',
    );
    await statusBecomes(shop, (status) => status.outbox?.pending > 0, 'pending changes');
    const { page, close } = await openSignedIn(shop);
    try {
      const badge = page.locator(`${FOOTER} [data-sync-badge="amber"]`, { hasText: 'Uploading' });
      await badge.waitFor();
      // The badge and the till must agree on one count; a push in between may move it, so read again.
      const deadline = Date.now() + 10_000;
      let reason;
      let pending;
      do {
        reason = await badge.getAttribute('title');
        pending = (await shop.status()).outbox.pending;
      } while (reason !== `${pending} change${pending === 1 ? '' : 's'} waiting to upload.` && Date.now() < deadline);
      assert.equal(reason, `${pending} change${pending === 1 ? '' : 's'} waiting to upload.`);
    } finally {
      await close();
    }
  });
});

describe('the footer when the till cannot say', () => {
  let till;
  let registerId;
  before(async () => {
    till = await startTill();
    await publishTenant(till, 1);
    const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
    registerId = (await terminalContext(till, token)).register.id;
  });
  after(async () => {
    await till?.stop();
  });

  it('reads "Sync needs attention" and keeps the notice when the status fails', async () => {
    const { page, close } = await openTill(browser, { answers: boundAnswers(till, 1) });
    try {
      await page.route('**/api/sync/status**', (route) =>
        route.request().method() === 'OPTIONS'
          ? route.continue()
          : route.fulfill({
              status: 500,
              headers: { 'access-control-allow-origin': 'http://webshell.localhost', 'content-type': 'application/json' },
              body: JSON.stringify({ error: 'boom', message: 'boom' }),
            }),
      );
      await page.locator(SIGN_IN_SCREEN).waitFor();
      await signInOnPage(page, OWNER);
      const footer = page.locator(FOOTER);
      await footer.getByText('Sync needs attention').waitFor();
      await footer.getByText('The till could not read its sync status. Selling goes on; it is asked again shortly.', { exact: true }).waitFor();
      await page.waitForFunction(() =>
        (window.localStorage.getItem('pos-notifications-v1') ?? '').includes('system-sync-status-unavailable'),
      );
    } finally {
      await close();
    }
  });

  it('names the register’s revenue authority and keeps it across a restart', async () => {
    const { page, close } = await openTill(browser, { answers: boundAnswers(till, 1) });
    try {
      await page.route('**/api/settings?**', async (route) => {
        if (route.request().method() !== 'GET') return route.continue();
        const response = await route.fetch();
        return route.fulfill({ response, json: { ...(await response.json()), revenueAuthority: 3 } });
      });
      await page.locator(SIGN_IN_SCREEN).waitFor();
      await signInOnPage(page, OWNER);
      const line = page.locator(`${FOOTER} [data-pos-revenue-authority]`);
      await line.filter({ hasText: 'SRB POS terminal' }).waitFor();
      assert.equal(await page.evaluate(() => window.localStorage.getItem('pos:retail:revenue-authority-label')), 'SRB');

      await page.unroute('**/api/settings?**');
      await page.route('**/api/settings?**', (route) =>
        route.request().method() === 'GET' ? route.abort('connectionrefused') : route.continue(),
      );
      const refused = page.waitForRequest((request) => request.url().includes(`/api/settings?registerId=${registerId}`));
      await page.reload();
      await page.getByRole('button', { name: 'Logout' }).waitFor();
      await refused;
      assert.equal(await line.textContent(), 'SRB POS terminal');
    } finally {
      await close();
    }
  });
});
