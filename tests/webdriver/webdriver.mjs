// A W3C WebDriver client of a few functions over WebKitWebDriver, on loopback only, for tests
// that drive a real WebKitGTK window (the shell's test host, the till with --automation). No
// package: Node's own fetch and child processes.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

export const WEBDRIVER_BINARY = process.env.POS_WEBKIT_WEBDRIVER || 'WebKitWebDriver';
// The W3C key of a web element in a WebDriver answer.
export const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
// The W3C codes of the keys the tests press that have no character of their own.
export const KEYS = { ENTER: '\uE007', CONTROL: '\uE009', TAB: '\uE004', ESCAPE: '\uE00C' };

export function freePort(host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, host, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(check, { timeoutMs, what }) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Starts WebKitWebDriver on a free loopback port with `env`; stop() ends it by its pid.
export async function startDriver({ env = process.env } = {}) {
  const port = await freePort();
  const child = spawn(WEBDRIVER_BINARY, [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const url = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output}`);
      try {
        const answer = await fetch(`${url}/status`);
        return answer.ok && (await answer.json()).value?.ready;
      } catch {
        return false;
      }
    },
    { timeoutMs: 20000, what: 'WebKitWebDriver to listen' },
  );
  return {
    url,
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}

async function command(url, method, path, body) {
  const answer = await fetch(`${url}${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await answer.json();
  if (!answer.ok) {
    const error = new Error(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
    error.webdriver = reply.value;
    throw error;
  }
  return reply.value;
}

const INVOKE_BRIDGE = `
  const done = arguments[arguments.length - 1];
  window.__WEBSHELL_INTERNALS__.invoke(arguments[0], arguments[1]).then(
    (value) => done({ ok: value === undefined ? null : value }),
    (error) => done({ error: String(error) }));`;

export class Session {
  constructor(driverUrl, id) {
    this.driverUrl = driverUrl;
    this.id = id;
  }

  // A session whose browser is `binary` started with `args` (WebKitWebDriver adds the inspector
  // address to its environment).
  static async create(driverUrl, { binary, args = [], timeouts = { script: 30000 } }) {
    const value = await command(driverUrl, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args }, timeouts } },
    });
    return new Session(driverUrl, value.sessionId);
  }

  call(method, path, body) {
    return command(this.driverUrl, method, `/session/${this.id}${path}`, body);
  }

  // Runs `script` (a function body) in the current browsing context; `return` gives the answer.
  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }
  // As execute; the body calls its last argument with the answer.
  executeAsync(script, args = []) {
    return this.call('POST', '/execute/async', { script, args });
  }
  // Sends `command` over the page's command bridge: { ok: answer } (null for none) or { error: text }.
  invoke(command, args = {}) {
    return this.executeAsync(INVOKE_BRIDGE, [command, args]);
  }
  url() {
    return this.call('GET', '/url');
  }
  title() {
    return this.call('GET', '/title');
  }
  windowHandle() {
    return this.call('GET', '/window');
  }
  windowHandles() {
    return this.call('GET', '/window/handles');
  }
  switchToWindow(handle) {
    return this.call('POST', '/window', { handle });
  }
  // A frame of the current document by its index, or null for the top frame.
  switchToFrame(id) {
    return this.call('POST', '/frame', { id });
  }
  closeWindow() {
    return this.call('DELETE', '/window');
  }
  screenshot() {
    return this.call('GET', '/screenshot');
  }
  // The window's outer rectangle as the browser reports it: { x, y, width, height }.
  windowRect() {
    return this.call('GET', '/window/rect');
  }
  maximizeWindow() {
    return this.call('POST', '/window/maximize', {});
  }
  fullscreenWindow() {
    return this.call('POST', '/window/fullscreen', {});
  }
  // The first element matching `selector` (CSS text, or { xpath }), within `from` when given, or null.
  async find(selector, from = null) {
    const path = from ? `/element/${from[ELEMENT_KEY]}/element` : '/element';
    const query =
      typeof selector === 'string' ? { using: 'css selector', value: selector } : { using: 'xpath', value: selector.xpath };
    try {
      return await this.call('POST', path, query);
    } catch (error) {
      if (error.webdriver?.error === 'no such element') return null;
      throw error;
    }
  }
  // Waits for `selector` to match.
  findSoon(selector, { timeoutMs = 30000, from = null } = {}) {
    return waitFor(() => this.find(selector, from), { timeoutMs, what: JSON.stringify(selector) });
  }
  click(element) {
    return this.call('POST', `/element/${element[ELEMENT_KEY]}/click`, {});
  }
  clear(element) {
    return this.call('POST', `/element/${element[ELEMENT_KEY]}/clear`, {});
  }
  // Types `text` into the element as keys (the browser focuses it first).
  type(element, text) {
    return this.call('POST', `/element/${element[ELEMENT_KEY]}/value`, { text });
  }
  text(element) {
    return this.call('GET', `/element/${element[ELEMENT_KEY]}/text`);
  }
  // W3C actions: `keys` pressed one after another, `pauseMs` apart, by one keyboard source.
  async pressKeys(keys, pauseMs = 0) {
    const actions = [];
    for (const [index, key] of keys.entries()) {
      if (index > 0 && pauseMs > 0) actions.push({ type: 'pause', duration: pauseMs });
      actions.push({ type: 'keyDown', value: key }, { type: 'keyUp', value: key });
    }
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }
  // Keys held down together, then released in reverse order (Ctrl+Enter: [KEYS.CONTROL, KEYS.ENTER]).
  async pressChord(keys) {
    const actions = [
      ...keys.map((value) => ({ type: 'keyDown', value })),
      ...[...keys].reverse().map((value) => ({ type: 'keyUp', value })),
    ];
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }
  delete() {
    return command(this.driverUrl, 'DELETE', `/session/${this.id}`);
  }
}

export { waitFor };
