// The real till for the page tests: the built `pos` on a free loopback port with fresh private
// data, credential and XDG folders, its cloud pointed at a closed loopback port, seeded only
// through its own API, and stopped by its process id.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const TILL_BINARY = resolve(process.env.POS_TILL_BINARY || join(here, '..', '..', 'build', 'pos'));
const ANNOUNCEMENT = /\[native-api\] starting embedded Native-only API at http:\/\/127\.0\.0\.1:(\d+)/;
const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 10_000;

export const OWNER = { email: 'owner@till.test', password: 'owner-secret-1', fullName: 'Owner One' };

// Variables of the runner's shell that would steer the till: deployment settings and folders.
const STEERING_PREFIXES = ['POS_', 'JWT_', 'CLOUDFLARE_', 'CF_', 'D1_', 'GOVERNANCE_', 'FBR_', 'XDG_'];

export function freeLoopbackPort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

function privateFolder(path) {
  mkdirSync(path, { recursive: true });
  chmodSync(path, 0o700);
  return path;
}

// Fresh private folders for one till under a new temporary root, and the environment that points
// the till (and a window's web engine) at them: data, credentials, home, every XDG folder with the
// download folder named through the XDG user-dirs file, the cloud at a closed loopback port and
// the print server at a socket that does not exist. `remove()` deletes the root.
export async function tillFolders(prefix = 'pos-page-till-') {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (!STEERING_PREFIXES.some((prefix) => name.startsWith(prefix))) env[name] = value;
  }
  env.HOME = privateFolder(join(root, 'home'));
  env.POS_APP_DATA_DIR = privateFolder(join(root, 'app-data'));
  env.POS_CREDENTIAL_DIR = privateFolder(join(root, 'credentials'));
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'XDG_RUNTIME_DIR']) {
    env[name] = privateFolder(join(root, `xdg-${name.slice(4).toLowerCase()}`));
  }
  const downloads = privateFolder(join(root, 'downloads'));
  writeFileSync(join(env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  // Nothing listens there, so no cloud call leaves the machine: neither the cloud origin, the
  // cloud API address of a bound till nor the governance database's address.
  env.POS_CLOUD_ORIGIN = `http://127.0.0.1:${await freeLoopbackPort()}`;
  env.POS_API_URL = env.POS_CLOUD_ORIGIN;
  env.CLOUDFLARE_API_BASE_URL = env.POS_CLOUD_ORIGIN;
  // The machine's print server is never asked for its queues.
  env.CUPS_SERVER = join(root, 'no-cupsd.sock');
  return {
    root,
    env,
    downloads,
    appData: env.POS_APP_DATA_DIR,
    remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }),
  };
}

// Starts the till and waits for its own announcement of the port it listens on. `env` names
// settings that replace the folders' own (a loopback stub as the cloud, say).
export async function startTill({ env = {} } = {}) {
  const folders = await tillFolders();
  Object.assign(folders.env, env);
  const { root } = folders;
  // --headless: the tests talk to the API alone; a developer's display never opens a window.
  const child = spawn(TILL_BINARY, ['--headless', '--port', String(await freeLoopbackPort())], {
    env: folders.env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  let errors = '';
  const exited = new Promise((resolveExit) => child.once('exit', (code, signal) => resolveExit({ code, signal })));
  child.stderr.on('data', (chunk) => {
    errors = (errors + chunk).slice(-4000);
  });
  const till = {
    pid: child.pid,
    root,
    folders,
    port: 0,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        process.kill(child.pid, 'SIGTERM');
        const timer = setTimeout(() => process.kill(child.pid, 'SIGKILL'), STOP_TIMEOUT_MS);
        await exited;
        clearTimeout(timer);
      }
      folders.remove();
    },
  };
  try {
    till.port = await new Promise((resolvePort, reject) => {
      const timer = setTimeout(() => reject(new Error('the till did not announce its port in time')), START_TIMEOUT_MS);
      child.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`the till ended before it listened (${code ?? signal}): ${errors}`));
      });
      // Reading on after the announcement keeps a full pipe from stalling the till.
      child.stdout.on('data', (chunk) => {
        if (till.port !== 0) return;
        output += chunk;
        const found = ANNOUNCEMENT.exec(output);
        if (found && output.indexOf('\n', found.index) !== -1) {
          clearTimeout(timer);
          resolvePort(Number(found[1]));
        }
      });
    });
  } catch (error) {
    await till.stop();
    throw error;
  }
  return till;
}

// One request to the till's API as a program on this machine sends it: loopback Host, no Origin.
export function tillRequest(till, method, path, { body, token } = {}) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const headers = { Host: `127.0.0.1:${till.port}`, 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (payload !== undefined) headers['Content-Length'] = Buffer.byteLength(payload);
  return new Promise((resolveAnswer, reject) => {
    const sent = httpRequest({ host: '127.0.0.1', port: till.port, method, path, headers }, (answer) => {
      let text = '';
      answer.setEncoding('utf8');
      answer.on('data', (chunk) => (text += chunk));
      answer.on('end', () => {
        let json = null;
        try {
          json = text === '' ? null : JSON.parse(text);
        } catch {
          json = null;
        }
        resolveAnswer({ status: answer.statusCode, text, json, headers: answer.headers });
      });
    });
    sent.on('error', reject);
    if (payload !== undefined) sent.write(payload);
    sent.end();
  });
}

async function expectStatus(answerPromise, status, what) {
  const answer = await answerPromise;
  if (answer.status !== status) throw new Error(`${what} answered ${answer.status}: ${answer.text}`);
  return answer.json;
}

// Publishes a tenant of `industry` with the owner above; `fields` adds publish fields such as
// `moduleKeys`. The new tenant's id.
export async function publishTenant(till, industry = 1, fields = {}) {
  const status = await expectStatus(
    tillRequest(till, 'POST', '/api/onboarding/publish', {
      body: {
        displayName: 'Page Test Shop',
        industry,
        ownerFullName: OWNER.fullName,
        ownerEmail: OWNER.email,
        ownerPassword: OWNER.password,
        ...fields,
      },
    }),
    200,
    'publish',
  );
  return status.tenantId;
}

// Signs in through the API (which becomes the till's one session); the login's answer.
export function signInThroughApi(till, identifier, password) {
  return expectStatus(tillRequest(till, 'POST', '/api/auth/login', { body: { identifier, password } }), 200, 'login');
}

export async function createUser(till, ownerToken, user) {
  return expectStatus(tillRequest(till, 'POST', '/api/users', { body: user, token: ownerToken }), 201, 'user creation');
}

// The three products of the acceptance sale: the first is scanned, the second quick-added by SKU.
export const SALE_PRODUCTS = [
  { name: 'Basmati Rice 1kg', sku: 'RICE-1KG', barcode: '4006381333931', price: 350, taxRate: 0.17, initialStock: 40 },
  { name: 'Lipton Tea 95g', sku: 'TEA-95', barcode: '5000112637922', price: 245.5, initialStock: 25 },
  { name: 'Sugar 1kg', sku: 'SUGAR-1KG', barcode: '8964000123459', price: 160, initialStock: 30 },
];

// The JSON of a 2xx answer; anything else fails the test with the till's own text.
export async function expectOk(answerPromise, what) {
  const answer = await answerPromise;
  if (answer.status < 200 || answer.status > 299) throw new Error(`${what} answered ${answer.status}: ${answer.text}`);
  return answer.json;
}

// A till of `industry` with `products` at its first store location and that register's session
// open, as the selling screens need it. `created` holds the till's answers by product name.
export async function sellingTill(industry, products) {
  const till = await startTill();
  await publishTenant(till, industry);
  const { accessToken: token } = await signInThroughApi(till, OWNER.email, OWNER.password);
  const { location, register } = await terminalContext(till, token);
  const created = {};
  for (const product of products) {
    created[product.name] = await expectOk(
      tillRequest(till, 'POST', `/api/products?locationId=${encodeURIComponent(location.id)}`, { token, body: product }),
      'product',
    );
  }
  await expectOk(
    tillRequest(till, 'POST', '/api/registersessions/open', { token, body: { registerId: register.id, openingFloat: 0 } }),
    'register session',
  );
  return { till, token, location, register, created };
}

// The ids of the till's first store location and register, as the signed-in user sees them.
export async function terminalContext(till, token) {
  const context = await expectStatus(tillRequest(till, 'GET', '/api/terminals/context', { token }), 200, 'terminal context');
  return { location: context.locations[0], register: context.registers[0] };
}

// Creates the products with their stock at the till's first store location.
export async function seedProducts(till, token, products = SALE_PRODUCTS) {
  const { location } = await terminalContext(till, token);
  const created = [];
  for (const product of products) {
    const answer = await tillRequest(till, 'POST', `/api/products?locationId=${encodeURIComponent(location.id)}`, {
      token,
      body: product,
    });
    if (answer.status < 200 || answer.status > 299) throw new Error(`product answered ${answer.status}: ${answer.text}`);
    created.push(answer.json);
  }
  return created;
}

// Turns the register's automatic receipt printing on: the settings read whole, then written back
// with `hardware` (further hardware settings) laid over them.
export async function turnAutoPrintOn(till, token, hardware = {}) {
  const { register } = await terminalContext(till, token);
  const query = `?registerId=${encodeURIComponent(register.id)}`;
  const settings = await expectStatus(tillRequest(till, 'GET', `/api/settings${query}`, { token }), 200, 'settings read');
  settings.hardware = { ...(settings.hardware ?? {}), ...hardware, printerAutoPrintReceipt: true };
  const saved = await expectStatus(tillRequest(till, 'PUT', `/api/settings${query}`, { token, body: settings }), 200, 'settings write');
  if (saved?.hardware?.printerAutoPrintReceipt !== true) throw new Error(`auto-print stayed off: ${JSON.stringify(saved)}`);
  return register;
}

// The register's orders, newest first, as order views (with their items and payments).
export function registerSummary(till, token, registerId) {
  return expectStatus(
    tillRequest(till, 'GET', `/api/orders/register/${encodeURIComponent(registerId)}/summary`, { token }),
    200,
    'register summary',
  );
}
