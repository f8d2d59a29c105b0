// The real shell window, driven by WebKitWebDriver: the test host (the shell with the fixture page,
// the application's own configuration and three test commands) under a private Xvfb with a window
// manager, loopback stubs on 127.0.0.1 and 127.0.0.2, and private data and XDG folders.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import { startDisplay } from '../webdriver/display.mjs';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const HOST = process.env.POS_WEBSHELL_TEST_HOST;
const ORIGIN = 'webshell://localhost';

function startStub(host) {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ path: request.url, origin: request.headers.origin ?? null });
    response.writeHead(200, {
      'Content-Type': 'application/json',
      'Access-Control-Allow-Origin': request.headers.origin ?? '*',
    });
    response.end('{"status":"ok"}');
  });
  return new Promise((resolve) => {
    server.listen(0, host, () => resolve({ seen, port: server.address().port, close: () => server.close() }));
  });
}

let display;
let driver;
let root;
let stubs;

before(async () => {
  assert.ok(HOST, 'POS_WEBSHELL_TEST_HOST names the test host');
  root = mkdtempSync(join(tmpdir(), 'pos-webshell-'));
  display = await startDisplay();
  const folders = {
    HOME: root,
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: root,
    POS_APP_DATA_DIR: join(root, 'app'),
    POS_CREDENTIAL_DIR: join(root, 'credentials'),
  };
  driver = await startDriver({ env: display.env(folders) });
  stubs = { allowed: await startStub('127.0.0.1'), refused: await startStub('127.0.0.2') };
});

after(async () => {
  stubs?.allowed.close();
  stubs?.refused.close();
  await driver?.stop();
  await display?.stop();
  // A web process of the window may still be writing its shader cache as the driver stops: the
  // removal tries again rather than failing a run whose tests all passed.
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20 });
});

async function openHost(dataDir) {
  const session = await Session.create(driver.url, { binary: HOST, args: ['--data-dir', dataDir, '--automation'] });
  await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', {
    timeoutMs: 20000,
    what: 'the fixture page',
  });
  const invoke = (command, args = {}) => session.invoke(command, args);
  return { session, invoke };
}

async function withHost(dataDir, body) {
  const host = await openHost(dataDir);
  try {
    await body(host);
  } finally {
    await host.session.delete();
  }
}

async function eventually(invoke, command, expected, what) {
  await waitFor(async () => isDeepStrictEqual((await invoke(command)).ok, expected), {
    timeoutMs: 10000,
    what,
  });
}

describe('the shell window', () => {
  it('opens 560 x 360 without decorations, keeps its minimum size and follows maximize and full screen', async () => {
    await withHost(join(root, 'window'), async ({ session, invoke }) => {
      assert.deepEqual((await invoke('plugin:window|inner_size')).ok, { width: 560, height: 360 });
      // No frame: the window manager draws nothing around the page.
      assert.deepEqual((await invoke('plugin:window|outer_size')).ok, { width: 560, height: 360 });
      assert.deepEqual((await invoke('plugin:window|scale_factor')).ok, 1);

      assert.deepEqual(await invoke('plugin:window|set_size', { value: { Logical: { width: 100, height: 100 } } }), {
        ok: null,
      });
      await eventually(invoke, 'plugin:window|inner_size', { width: 520, height: 340 }, 'the minimum size');

      // A resize listener through the page's callback plumbing, as the front end's onResized.
      await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        const internals = window.__WEBSHELL_INTERNALS__;
        window.resizes = [];
        const handler = internals.transformCallback((message) => window.resizes.push(message));
        internals.invoke('plugin:event|listen', { event: 'webshell://resize', target: { kind: 'Any' }, handler })
          .then(done, done);`);
      assert.deepEqual(await invoke('plugin:window|maximize'), { ok: null });
      await eventually(invoke, 'plugin:window|is_maximized', true, 'the maximized state');
      await waitFor(() => session.execute('return window.resizes.length > 0'), { timeoutMs: 10000, what: 'a resize event' });
      const [resized] = await session.execute('return window.resizes');
      assert.equal(resized.event, 'webshell://resize');
      assert.ok(resized.payload.width > 560 && resized.payload.height > 360, JSON.stringify(resized));

      await invoke('plugin:window|unmaximize');
      await eventually(invoke, 'plugin:window|is_maximized', false, 'the restored state');
      await invoke('plugin:window|set_fullscreen', { value: true });
      await eventually(invoke, 'plugin:window|is_fullscreen', true, 'the full-screen state');
      await invoke('plugin:window|set_fullscreen', { value: false });
      await eventually(invoke, 'plugin:window|is_fullscreen', false, 'the windowed state');
      assert.match((await invoke('plugin:window|set_fullscreen', { value: 'yes' })).error, /invalid args `value`/);
    });
  });

  it('answers the commands it may, refuses the rest, and runs nothing refused', async () => {
    await withHost(join(root, 'commands'), async ({ session, invoke }) => {
      const first = await invoke('test_echo', { x: 1 });
      assert.deepEqual(first.ok.args, { x: 1 });
      assert.equal(first.ok.window, 'main');
      assert.equal(first.ok.setupRan, true, 'the setup hook ran before the page was served');
      assert.deepEqual(
        first.ok.pageLoads.map((load) => [load.kind, load.url]),
        [['Started', `${ORIGIN}/`], ['Finished', `${ORIGIN}/`]],
      );
      assert.equal(await session.execute('return window.startupScriptSawBridge'), 'object');

      assert.deepEqual(await invoke('test_fail', { reason: 'out of paper' }), { error: 'test_fail refused: out of paper' });
      const cases = [
        ['plugin:window|set_title', { title: 'x' }, 'command plugin:window|set_title not allowed'],
        ['plugin:fs|read_file', { path: '/etc/passwd' }, 'command plugin:fs|read_file not allowed'],
        ['plugin:process|exit', { code: 0 }, 'command plugin:process|exit not allowed'],
        ['plugin:menu|new', {}, 'plugin:menu|new is not supported by this shell'],
        ['no_such_command', {}, 'command no_such_command not found'],
      ];
      for (const [command, args, error] of cases) assert.deepEqual(await invoke(command, args), { error }, command);
      assert.deepEqual((await invoke('plugin:app|name')).ok, 'Quorvel POS');
      assert.equal((await invoke('test_echo')).ok.calls, 2, 'only the two echo calls ran');
    });
  });

  it('gives no bridge to a data: frame, whose messages run nothing', async () => {
    await withHost(join(root, 'frames'), async ({ session, invoke }) => {
      await session.executeAsync(`
        const done = arguments[arguments.length - 1];
        const frame = document.createElement('iframe');
        frame.src = 'data:text/html,<p>frame</p>';
        frame.onload = () => done(true);
        document.body.append(frame);`);
      await session.switchToFrame(0);
      const seen = await session.execute(`
        const found = { internals: typeof window.__WEBSHELL_INTERNALS__, handlers: [] };
        const handlers = window.webkit && window.webkit.messageHandlers;
        // Every way a frame could reach native code: a guessed handler name, the parent's bridge.
        for (const name of ['webshell', 'bridge', 'ipc', 'external']) {
          try { handlers[name].postMessage(JSON.stringify({ id: 1, cmd: 'test_echo', args: {} })); found.handlers.push(name); } catch (_) {}
        }
        try { window.top.__WEBSHELL_INTERNALS__.invoke('test_echo', {}); found.parent = 'reached'; } catch (error) { found.parent = error.name; }
        try { window.top.postMessage({ cmd: 'test_echo' }, '*'); } catch (_) {}
        return found;`);
      await session.switchToFrame(null);
      assert.deepEqual(seen, { internals: 'undefined', handlers: [], parent: 'SecurityError' });
      assert.equal((await invoke('test_echo')).ok.calls, 1, 'the frame ran no command');
    });
  });

  it('opens windows through the window host without a bridge, one per label until it closes', async () => {
    await withHost(join(root, 'windows'), async ({ session, invoke }) => {
      const main = await session.windowHandle();
      const probe = { label: 'probe', url: `${ORIGIN}/probe.html`, title: 'Probe' };
      assert.deepEqual(await invoke('test_open_window', probe), { ok: null });
      assert.deepEqual(await invoke('test_open_window', probe), { error: 'a window with label `probe` already exists' });
      assert.deepEqual(await invoke('test_open_window', { ...probe, label: 'main' }), {
        error: 'a window with label `main` already exists',
      });

      const handles = await waitFor(async () => {
        const all = await session.windowHandles();
        return all.length === 2 ? all : null;
      }, { timeoutMs: 10000, what: 'the probe window' });
      assert.deepEqual(await invoke('test_window_focus', { label: 'missing' }), { ok: 'absent' });
      assert.ok(['focused', 'unfocused'].includes((await invoke('test_window_focus', { label: 'probe' })).ok));
      assert.deepEqual(await invoke('test_raise_window', { label: 'main' }), { ok: null });
      await waitFor(async () => (await invoke('test_window_focus', { label: 'main' })).ok === 'focused', {
        timeoutMs: 10000,
        what: 'the main window to take the focus',
      });
      await session.switchToWindow(handles.find((handle) => handle !== main));
      await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', {
        timeoutMs: 10000,
        what: 'the probe page',
      });
      assert.equal(await session.title(), 'Webshell probe');
      const seen = await session.execute(`
        const handlers = window.webkit && window.webkit.messageHandlers;
        return { internals: typeof window.__WEBSHELL_INTERNALS__, startup: typeof window.startupScriptSawBridge,
                 handler: typeof (handlers && handlers.webshell) };`);
      assert.deepEqual(seen, { internals: 'undefined', startup: 'undefined', handler: 'undefined' });
      await session.closeWindow();
      await session.switchToWindow(main);

      assert.equal((await invoke('test_echo')).ok.calls, 1, 'the probe window ran no command');
      await waitFor(async () => (await invoke('test_open_window', probe)).ok === null, {
        timeoutMs: 10000,
        what: 'the label to be free again',
      });
    });
  });

  it('serves the page under its policy and keeps it at the page origin', async () => {
    await withHost(join(root, 'policy'), async ({ session }) => {
      assert.equal(await session.url(), `${ORIGIN}/`);
      assert.deepEqual(await session.execute('return [window.pageScriptRan, window.hashedInlineRan]'), [true, true]);

      const inline = await session.execute(`
        const script = document.createElement('script');
        script.textContent = 'window.unhashedInlineRan = true;';
        document.head.append(script);
        return window.unhashedInlineRan === true;`);
      assert.equal(inline, false, 'an inline script without a hash does not run');

      const fetchText = `
        const done = arguments[arguments.length - 1];
        fetch(arguments[0]).then((r) => r.text()).then((text) => done({ ok: text }), (e) => done({ error: String(e) }));`;
      const allowed = `http://127.0.0.1:${stubs.allowed.port}/health`;
      assert.deepEqual(await session.executeAsync(fetchText, [allowed]), { ok: '{"status":"ok"}' });
      assert.deepEqual(stubs.allowed.seen.at(-1), { path: '/health', origin: ORIGIN });

      const refused = `http://127.0.0.2:${stubs.refused.port}/`;
      assert.ok((await session.executeAsync(fetchText, [refused])).error, 'the fetch outside connect-src fails');
      await waitFor(() => session.execute("return window.policyViolations.some((v) => v.directive === 'connect-src')"), {
        timeoutMs: 5000,
        what: 'the securitypolicyviolation event',
      });

      await session.execute('location = arguments[0];', [refused]);
      await session.execute("window.open(arguments[0], '_blank');", [refused]);
      // The refusal is decided before any request; a page round trip later the page is unchanged.
      assert.deepEqual(await session.executeAsync(fetchText, [allowed]), { ok: '{"status":"ok"}' });
      assert.equal(await session.execute('return location.href'), `${ORIGIN}/`);
      assert.equal((await session.windowHandles()).length, 1);
      assert.deepEqual(stubs.refused.seen, [], 'the stub outside the policy saw nothing');
    });
  });

  it('keeps local storage in a private folder across a restart', async () => {
    const dataDir = join(root, 'restart');
    const value = `kept-${process.pid}`;
    await withHost(dataDir, async ({ session }) => {
      await session.execute("localStorage.setItem('webshell-test', arguments[0]);", [value]);
    });
    assert.equal(statSync(join(dataDir, 'webview')).mode & 0o777, 0o700);
    await withHost(dataDir, async ({ session }) => {
      assert.equal(await session.execute("return localStorage.getItem('webshell-test');"), value);
    });
  });
});
