import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openTill } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function withTill(options, body) {
  const till = await openTill(browser, options);
  try {
    await body(till);
  } finally {
    await till.close();
  }
}

const bound = (industry) => ({ state: 'Bound', industry });

async function bootScreenHidden(page) {
  return page.locator('[data-pos-boot-screen]').evaluate((el) => el.hasAttribute('hidden'));
}

describe('boot page', () => {
  it('shows the static boot screen before any script has run', async () => {
    await withTill({ answers: { get_industry_code: 1, onboarding_get_status: bound(1) }, failPaths: [/^\/assets\//] }, async ({ page }) => {
      const screen = page.locator('[data-pos-boot-screen]');
      await assert.doesNotReject(screen.getByText('Loading POS').waitFor());
      assert.equal(await screen.getAttribute('aria-label'), 'Starting POS services');
      assert.match(await screen.innerText(), /Starting POS services\.\.\./);
      assert.equal(await page.title(), 'Quorvel POS');
    });
  });

  it('mounts the industry that the shell names and titles the window after it', async () => {
    await withTill({ answers: { get_industry_code: 4, onboarding_get_status: bound(4) } }, async ({ page }) => {
      await page.locator('[data-pos-app="restaurant"]').waitFor();
      assert.equal(await page.title(), 'Quorvel POS — Restaurant');
    });
  });

  it('takes the industry of the onboarding status when the shell answers 0, without handing the status over', async () => {
    await withTill({ answers: { get_industry_code: 0, onboarding_get_status: bound(5) } }, async ({ page, calls }) => {
      await page.locator('[data-pos-app="hotel"][data-pos-initial-status="none"]').waitFor();
      assert.equal(await page.title(), 'Quorvel POS — Hotel');
      // The boot loader asked once to pick the industry; the root asked again for itself.
      await page.locator('[data-pos-screen="sign-in"]').waitFor();
      const statusReads = (await calls()).filter((call) => call.cmd === 'onboarding_get_status');
      assert.equal(statusReads.length, 2);
    });
  });

  it('locks the developer tools and the context menu, and nothing else', async () => {
    await withTill({ answers: { get_industry_code: 1, onboarding_get_status: bound(1) } }, async ({ page }) => {
      await page.locator('[data-pos-app="retail"]').waitFor();
      await page.evaluate(() => {
        window.__seen = [];
        window.addEventListener('keydown', (e) => window.__seen.push([e.key, e.defaultPrevented]));
        window.addEventListener('contextmenu', (e) => window.__seen.push(['contextmenu', e.defaultPrevented]));
      });
      for (const key of ['F12', 'Control+Shift+I', 'Control+Shift+J', 'Control+Shift+C', 'Control+Shift+K', 'F5']) {
        await page.keyboard.press(key);
      }
      await page.mouse.click(200, 200, { button: 'right' });
      const seen = Object.fromEntries(
        (await page.evaluate(() => window.__seen)).filter(([key]) => !['Control', 'Shift'].includes(key)),
      );
      assert.deepEqual(seen, { F12: true, I: true, J: true, C: true, K: false, F5: false, contextmenu: true });
    });
  });

  it('shows the start failure with the boot screen hidden when the application cannot load', async () => {
    await withTill(
      { answers: { get_industry_code: 1, onboarding_get_status: bound(1) }, failPaths: [/^\/assets\/App-/] },
      async ({ page, requested }) => {
        await page.getByText('Could not start the workspace').waitFor();
        await page.getByText('The local POS service may still be starting. Close and reopen the app.').waitFor();
        assert.equal(await bootScreenHidden(page), true);
        assert.ok(requested.some((path) => path.startsWith('/assets/App-')));
        assert.ok(!requested.some((path) => path.includes('desktopUpdater')));
      },
    );
  });
});

describe('application root', () => {
  // The commands that change the window; the title bar's reads of its state do not count.
  const windowCalls = async (calls) =>
    (await calls())
      .filter((call) => call.cmd.startsWith('plugin:window|') && !call.cmd.startsWith('plugin:window|is_'))
      .map(({ cmd, args }) => ({ cmd, args }));

  it('sizes a new till\'s window to 960 × 720 and centres it', async () => {
    await withTill(
      { answers: { get_industry_code: 0, onboarding_get_status: { state: 'Uninitialized', industry: null } } },
      async ({ page, calls }) => {
        await page.locator('[data-pos-screen="onboarding"]').getByRole('heading', { name: 'Set up this register' }).waitFor();
        // The wizard sits in the minimal window frame: its own title bar, without a zoom.
        await page.locator('[data-webshell-drag-region]').getByText('Quorvel POS').waitFor();
        await page.getByRole('button', { name: 'Close' }).waitFor();
        assert.equal(await page.getByRole('group', { name: 'Display zoom' }).count(), 0);
        await page.waitForFunction(() =>
          window.__FAKE_BRIDGE_CALLS__.some((call) => call.cmd === 'plugin:window|center'),
        );
        assert.deepEqual(await windowCalls(calls), [
          { cmd: 'plugin:window|set_size', args: { label: 'main', value: { Logical: { width: 960, height: 720 } } } },
          { cmd: 'plugin:window|center', args: { label: 'main' } },
        ]);
        assert.equal(await bootScreenHidden(page), true);
      },
    );
  });

  it('maximises the window of a bound till and routes to sign-in', async () => {
    await withTill({ answers: { get_industry_code: 2, onboarding_get_status: bound(2) } }, async ({ page, calls }) => {
      await page.locator('[data-pos-screen="sign-in"]').getByRole('heading', { name: 'Sign in' }).waitFor();
      assert.equal(new URL(page.url()).hash, '#/login');
      await page.waitForFunction(() =>
        window.__FAKE_BRIDGE_CALLS__.some((call) => call.cmd === 'plugin:window|maximize'),
      );
      assert.deepEqual(await windowCalls(calls), [{ cmd: 'plugin:window|maximize', args: { label: 'main' } }]);
      assert.equal(await bootScreenHidden(page), true);
    });
  });

  it('shows the error card with Retry when the status cannot be read', async () => {
    await withTill(
      { answers: { get_industry_code: 1, onboarding_get_status: { reject: 'onboarding_get_status failed: store locked' } } },
      async ({ page }) => {
        await page.getByText('Cannot reach the local POS service.').waitFor();
        await page.getByText('onboarding_get_status failed: store locked').waitFor();
        await page.getByRole('button', { name: 'Retry' }).waitFor();
      },
    );
  });
});

describe('start-up script', () => {
  it('forwards the milestones and uncaught errors of the page to the application log', async () => {
    const extraFiles = { '/e2e/throws.js': { contentType: 'text/javascript', body: 'throw new Error("boom");\n' } };
    await withTill(
      { answers: { get_industry_code: 1, onboarding_get_status: bound(1) }, extraFiles },
      async ({ page, debugLog }) => {
        await page.locator('[data-pos-app="retail"]').waitFor();
        await page.addScriptTag({ url: '/e2e/throws.js' }).catch(() => undefined);
        await page.waitForFunction(() =>
          window.__FAKE_BRIDGE_CALLS__.some((call) => String(call.args.message).startsWith('[webview] error')),
        );
        const log = await debugLog();
        assert.equal(log[0], '[webview] init http://webshell.localhost/');
        assert.ok(log.includes('[webview] domcontentloaded'));
        assert.ok(log.includes('[webview] load'));
        assert.ok(
          log.includes('[webview] error Uncaught Error: boom @ http://webshell.localhost/e2e/throws.js:1:7'),
          log.join('\n'),
        );
      },
    );
  });
});
