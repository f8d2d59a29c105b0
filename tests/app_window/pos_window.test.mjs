// The till's own window, driven by WebKitWebDriver under a private Xvfb: `pos --automation --port P`
// on fresh data, credential and XDG folders, with the cloud at a closed loopback port. The page
// loads with the start-up script, reaches the bridge, logs its errors, and SIGTERM stops the till
// in order.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDisplay } from '../webdriver/display.mjs';
import { Session, freePort, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const POS = process.env.POS_BINARY;

let display;
let driver;
let root;
let appDir;

function appLog() {
  const logs = join(appDir, 'logs');
  let text = '';
  try {
    for (const name of readdirSync(logs)) text += readFileSync(join(logs, name), 'utf8');
  } catch {}
  return text;
}

// A network printer on loopback: resolves with every byte of the first connection once its sender
// closes it.
async function loopbackPrinter() {
  let received;
  const bytes = new Promise((resolve) => (received = resolve));
  const server = createServer((socket) => {
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => received(Buffer.concat(chunks)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { port: server.address().port, bytes, close: () => server.close() };
}

// The till's process id, found by its own port among this user's processes.
function tillPid(port) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args[0] === POS && args.includes('--port') && args.includes(String(port))) return Number(entry);
    } catch {}
  }
  return 0;
}

// The page's web processes of the till `pid`: WebKit's helpers it started, by their program name.
function webProcesses(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      const parent = Number(/^PPid:\s+(\d+)/m.exec(status)?.[1]);
      const program = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      if (parent === pid && program.endsWith('WebKitWebProcess')) found.push(Number(entry));
    } catch {}
  }
  return found;
}

before(async () => {
  assert.ok(POS, 'POS_BINARY names the till');
  root = mkdtempSync(join(tmpdir(), 'pos-window-'));
  appDir = join(root, 'app');
  display = await startDisplay();
  const closedPort = await freePort();
  driver = await startDriver({
    env: display.env({
      HOME: root,
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CACHE_HOME: join(root, 'cache'),
      XDG_RUNTIME_DIR: root,
      POS_APP_DATA_DIR: appDir,
      POS_CREDENTIAL_DIR: join(root, 'credentials'),
      POS_CLOUD_ORIGIN: `http://127.0.0.1:${closedPort}`,
      // No print server of the machine is asked for its queues.
      CUPS_SERVER: join(root, 'no-cupsd.sock'),
      // The GL shader cache would be written by helper processes while the folders are removed.
      MESA_SHADER_CACHE_DISABLE: 'true',
    }),
  });
});

after(async () => {
  await driver?.stop();
  await display?.stop();
  // The web engine's helper processes may still be writing their caches for a moment.
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe('the till window', () => {
  it('loads the page with the start-up script, answers the bridge and stops on SIGTERM', async () => {
    const port = await freePort();
    const session = await Session.create(driver.url, { binary: POS, args: ['--automation', '--port', String(port)] });
    try {
      await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', {
        timeoutMs: 30000,
        what: 'the page',
      });
      await waitFor(() => appLog().includes('[webview] load'), { timeoutMs: 10000, what: 'the load line' });
      const log = appLog();
      const order = [
        '[native] page-load event=Started url=webshell://localhost/',
        '[native] page-load event=Finished url=webshell://localhost/',
        '[webview] init webshell://localhost/',
        '[webview] domcontentloaded',
        '[webview] load',
      ];
      for (const line of order) assert.ok(log.includes(line), `${line}\n${log}`);
      assert.ok(log.indexOf(order[0]) < log.indexOf(order[1]));
      assert.ok(log.indexOf(order[2]) < log.indexOf(order[3]) && log.indexOf(order[3]) < log.indexOf(order[4]));
      assert.ok(log.includes('setup start industry=0'), log);

      assert.deepEqual(await session.invoke('get_api_port'), { ok: port });
      assert.deepEqual(await session.invoke('get_industry_code'), { ok: 0 });
      const status = await session.invoke('onboarding_get_status');
      assert.equal(status.ok.state, 'Uninitialized');
      const printers = await session.invoke('plugin:thermal-printer|list_thermal_printers');
      assert.ok(Array.isArray(printers.ok), JSON.stringify(printers));
      const printer = await loopbackPrinter();
      try {
        const job = {
          printer: `socket://127.0.0.1:${printer.port}`,
          paper_size: 'Mm58',
          options: { code_page: 0, encode: 'UTF_8', use_gbk: false },
          sections: [{ Title: { text: 'Window receipt' } }, { Cut: { mode: 'full', feed: 2 } }],
        };
        assert.deepEqual(
          await session.invoke('plugin:thermal-printer|print_thermal_printer', { printJobRequest: job }),
          { ok: null });
        const bytes = await printer.bytes;
        assert.equal(bytes.subarray(0, 2).toString('hex'), '1b40');
        assert.ok(bytes.includes(Buffer.from('Window receipt')), bytes.toString('hex'));
        assert.equal(bytes.subarray(bytes.length - 3).toString('hex'), '1d5600');
      } finally {
        printer.close();
      }
      assert.deepEqual(await session.invoke('plugin:thermal-printer|ping'),
        { error: 'command plugin:thermal-printer|ping not allowed' });

      await session.execute("setTimeout(function () { throw new Error('boom from a timer'); }, 0); return null;");
      await waitFor(() => /\[webview\] error [^\n]*boom from a timer @ [^\n]*:\d+:\d+/.test(appLog()), {
        timeoutMs: 10000,
        what: 'the error line',
      });

      const pid = tillPid(port);
      assert.ok(pid > 0, 'the till process is found');
      process.kill(pid, 'SIGTERM');
      await waitFor(() => appLog().includes('[native-api] stopped on SIGTERM'), { timeoutMs: 15000, what: 'the stop line' });
      await waitFor(() => tillPid(port) === 0, { timeoutMs: 15000, what: 'the till to exit' });
    } finally {
      await session.delete().catch(() => {});
    }
  });

  it('reloads the page by itself when its web process crashes, and says so', async () => {
    const port = await freePort();
    const session = await Session.create(driver.url, { binary: POS, args: ['--automation', '--port', String(port)] });
    try {
      await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', {
        timeoutMs: 30000,
        what: 'the page',
      });
      await session.findSoon('[data-pos-app]', { timeoutMs: 30000 });
      assert.equal(await session.find('[data-pos-page-recovered]'), null, 'a first load says nothing');
      const pid = tillPid(port);
      assert.ok(pid > 0, 'the till process is found');
      const [web] = webProcesses(pid);
      assert.ok(web > 0, 'the page\'s web process is found');
      process.kill(web, 'SIGKILL');

      await waitFor(() => appLog().includes("the page's web process crashed; reloading the page"), {
        timeoutMs: 15000,
        what: 'the crash line',
      });
      // WebKit's driver ends a session whose page crashed, so the reloaded page speaks through the
      // till's log: it loaded again, and showed the cashier the sentence.
      const afterCrash = () => appLog().slice(appLog().indexOf("the page's web process crashed"));
      await waitFor(
        () =>
          afterCrash().includes('[native] page-load event=Finished url=webshell://localhost/') &&
          afterCrash().includes(
            '[webview] page reloaded after a crash: The window stopped unexpectedly and was reloaded. Everything saved before is kept.',
          ),
        { timeoutMs: 30000, what: () => `the reloaded page with its sentence in the log:\n${afterCrash()}` },
      );
      const now = webProcesses(pid);
      assert.ok(now.length > 0 && !now.includes(web), 'a new web process shows the page');
      // The till itself kept running: its API and store answer as before.
      const health = await fetch(`http://127.0.0.1:${port}/health`).catch((error) => ({ status: error.message }));
      assert.equal(health.status, 200);
    } finally {
      const pid = tillPid(port);
      if (pid > 0) process.kill(pid, 'SIGTERM');
      await waitFor(() => tillPid(port) === 0, { timeoutMs: 15000, what: 'the till to exit' }).catch(() => {});
      await session.delete().catch(() => {});
    }
  });
});
