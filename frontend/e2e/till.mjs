// The real till for the page tests: the built `pos` on a free loopback port with fresh private
// data, credential and XDG folders, its cloud pointed at a closed loopback port, seeded only
// through its own API, and stopped by its process id.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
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

function freeLoopbackPort() {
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

async function tillEnvironment(root) {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (!STEERING_PREFIXES.some((prefix) => name.startsWith(prefix))) env[name] = value;
  }
  env.POS_APP_DATA_DIR = privateFolder(join(root, 'app-data'));
  env.POS_CREDENTIAL_DIR = privateFolder(join(root, 'credentials'));
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'XDG_RUNTIME_DIR']) {
    env[name] = privateFolder(join(root, `xdg-${name.slice(4).toLowerCase()}`));
  }
  // Nothing listens there, so no cloud call leaves the machine.
  env.POS_CLOUD_ORIGIN = `http://127.0.0.1:${await freeLoopbackPort()}`;
  return env;
}

// Starts the till and waits for its own announcement of the port it listens on.
export async function startTill() {
  const root = mkdtempSync(join(tmpdir(), 'pos-page-till-'));
  // --headless: the tests talk to the API alone; a developer's display never opens a window.
  const child = spawn(TILL_BINARY, ['--headless', '--port', String(await freeLoopbackPort())], {
    env: await tillEnvironment(root),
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
    port: 0,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        process.kill(child.pid, 'SIGTERM');
        const timer = setTimeout(() => process.kill(child.pid, 'SIGKILL'), STOP_TIMEOUT_MS);
        await exited;
        clearTimeout(timer);
      }
      rmSync(root, { recursive: true, force: true });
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
