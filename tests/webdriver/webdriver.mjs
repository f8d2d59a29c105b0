// A W3C WebDriver client of a few functions over WebKitWebDriver, on loopback only, for tests
// that drive a real WebKitGTK window (the shell's test host, the till with --automation). No
// package: Node's own fetch and child processes.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

export const WEBDRIVER_BINARY = process.env.POS_WEBKIT_WEBDRIVER || 'WebKitWebDriver';
// The W3C key of a web element in a WebDriver answer.
export const ELEMENT_KEY = 'element-6066-11e4-a52e-4cf6e5d7a1a9';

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
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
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
  delete() {
    return command(this.driverUrl, 'DELETE', `/session/${this.id}`);
  }
}

export { waitFor };
