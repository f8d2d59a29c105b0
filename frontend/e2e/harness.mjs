// The Chromium harness of the front-end tests: Debian's Chromium driven by playwright-core
// (never a browser download), the built page served at http://webshell.localhost/ from
// frontend/dist, a fake command bridge in place of the desktop shell, and a guard that fails a
// test on any request that would leave this machine.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST_DIR = resolve(process.env.POS_FRONTEND_DIST || join(here, '..', 'dist'));
export const STARTUP_SCRIPT = join(here, '..', 'shell', 'startup-script.js');
export const PAGE_ORIGIN = 'http://webshell.localhost';
export const CHROMIUM = process.env.POS_CHROMIUM || '/usr/bin/chromium';
// How long a page's load, an element or an answer may take when the machine is loaded (builds
// beside the tests have stalled it for tens of seconds): a limit against a hang, never a pace.
export const EVENT_LIMIT_MS = 60_000;

const LOCAL_HOSTS = new Set(['webshell.localhost', 'localhost', '127.0.0.1']);
const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM}; run scripts/setup.sh`);
  if (!existsSync(join(DIST_DIR, 'index.html'))) throw new Error(`No built page in ${DIST_DIR}; build first`);
  const args = [
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
    '--disable-gpu',
    '--disable-quic',
    // The page at http://webshell.localhost talks to the till on 127.0.0.1, as in the shell;
    // Chromium's local-network checks would refuse every such request.
    '--disable-features=LocalNetworkAccessChecks',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // playwright-core gives every launch a fresh, temporary user-data folder of its own.
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}

// The shell's asset lookup: a path that names no file receives the boot page.
function distFileFor(pathname) {
  let key = decodeURIComponent(pathname).replace(/\/$/, '').replace(/^\//, '');
  if (key === '') key = 'index.html';
  const candidates = [key, `${key}.html`, `${key}/index.html`, 'index.html'];
  for (const candidate of candidates) {
    const file = resolve(DIST_DIR, candidate);
    if (!file.startsWith(DIST_DIR + sep)) continue;
    if (existsSync(file) && statSync(file).isFile()) return { file, body: readFileSync(file) };
  }
  return null;
}

// Runs in the page before anything else: the fake bridge, with per-test answers. The window
// commands answer from `window.__FAKE_WINDOW__` (a test may change it), and
// `window.__FAKE_BRIDGE_EMIT__(event, payload)` delivers a shell event to the page's listeners.
function installFakeBridge(answers) {
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  let nextId = 1;
  let hardware = answers.get_hardware_config ?? null;
  const shellWindow = { maximized: false, fullscreen: false, ...(answers.window ?? {}) };
  const reply = (spec) => {
    if (spec && typeof spec === 'object' && 'reject' in spec) return Promise.reject(spec.reject);
    // Answered live by the till, as the shell reads its own state.
    if (spec && typeof spec === 'object' && 'fromTill' in spec) {
      return fetch(spec.fromTill, { headers: { accept: 'application/json' } }).then((answer) =>
        answer.ok ? answer.json() : Promise.reject(`${spec.fromTill} answered ${answer.status}`),
      );
    }
    return Promise.resolve(spec === undefined ? null : JSON.parse(JSON.stringify(spec)));
  };
  window.__FAKE_BRIDGE_CALLS__ = calls;
  window.__FAKE_WINDOW__ = shellWindow;
  window.__FAKE_BRIDGE_EMIT__ = (event, payload = {}) => {
    for (const listener of listeners.filter((entry) => entry.event === event)) {
      callbacks.get(listener.handler)?.({ event, payload });
    }
  };
  window.__WEBSHELL_INTERNALS__ = {
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback() {},
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) });
      switch (cmd) {
        case 'plugin:window|is_fullscreen':
          return Promise.resolve(shellWindow.fullscreen);
        case 'plugin:window|is_maximized':
          return Promise.resolve(shellWindow.maximized);
        case 'plugin:window|set_fullscreen':
          shellWindow.fullscreen = args?.value === true;
          return Promise.resolve(null);
        case 'get_industry_code':
        case 'get_api_port':
        case 'onboarding_get_status':
        case 'desktop_stage_update':
          return reply(answers[cmd]);
        case 'get_hardware_config':
          return reply(hardware);
        case 'save_hardware_config':
          if (answers[cmd] !== undefined) return reply(answers[cmd]);
          hardware = args?.config ?? null;
          return Promise.resolve(null);
        case 'plugin:thermal-printer|list_thermal_printers':
          // The test's list, else the plug-in's own when it runs, else no printer.
          if (answers[cmd] !== undefined || !window.__POS_THERMAL_TOOL__) return reply(answers[cmd] ?? []);
        // falls through
        case 'plugin:thermal-printer|check_thermal_printer':
          // The test's answer, else the plug-in's own when it runs, else a printer that is there.
          if (cmd.endsWith('check_thermal_printer') && (answers[cmd] !== undefined || !window.__POS_THERMAL_TOOL__)) {
            return reply(answers[cmd] ?? { found: true, ready: true });
          }
        // falls through
        case 'plugin:thermal-printer|print_thermal_printer':
        case 'plugin:thermal-printer|test_thermal_printer':
          if (!window.__POS_THERMAL_TOOL__) return Promise.resolve(null);
          // The plug-in rejects with its own text, as the shell passes it on.
          return window.__POS_THERMAL_TOOL__(cmd, args ?? {}).then((answer) =>
            answer.ok ? answer.value : Promise.reject(answer.error),
          );
        case 'plugin:event|listen':
          listeners.push({ event: args?.event, handler: args?.handler });
          return Promise.resolve(nextId++);
        default:
          return Promise.resolve(null);
      }
    },
  };
}

export const DEFAULT_HARDWARE_CONFIG = {
  printerConnectionType: 'USB',
  printerPort: 'COM3',
  printerIpAddress: null,
  printerTcpPort: 9100,
  printerPaperWidthMm: 80,
  printerDpi: 203,
  printerPrintDensity: 0,
  printerImageMode: 'sharp',
  printerAutoPrintReceipt: false,
  drawerPin: 2,
  barcodeMinLength: 4,
  barcodeMaxKeyDelayMs: 50,
};

export const THERMAL_PRINTER_TOOL = resolve(
  process.env.POS_THERMAL_PRINTER_TOOL || join(here, '..', '..', 'build', 'thermal_printer_tool'),
);

// Runs one command of the receipt-printer plug-in through its test tool, kept from the machine's
// own print server by a CUPS socket that does not exist. Answers { ok, value } or { ok, error }.
export function runThermalPrinterTool(command, args) {
  return new Promise((resolveAnswer, reject) => {
    const child = spawn(THERMAL_PRINTER_TOOL, [], {
      env: { ...process.env, CUPS_SERVER: '/nonexistent/pos-page-tests-cups.sock' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let output = '';
    let errors = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (errors += chunk));
    child.once('error', reject);
    child.once('close', () => {
      try {
        resolveAnswer(JSON.parse(output));
      } catch {
        reject(new Error(`the thermal printer tool answered ${JSON.stringify(output)}: ${errors}`));
      }
    });
    child.stdin.end(JSON.stringify({ command, args }));
  });
}

export const SIGN_IN_SCREEN = '[data-pos-screen="sign-in"]';
export const CHECKOUT_SCREEN = '[data-pos-screen="checkout"]';

// Signs `user` ({ email, password }) in through the sign-in form and waits for the signed-in shell.
export async function signInOnPage(page, user) {
  const form = page.locator(SIGN_IN_SCREEN);
  await form.getByLabel('Username or email').fill(user.email);
  await form.getByLabel('Password').fill(user.password);
  await form.getByRole('button', { name: 'Sign in' }).click();
  await page.getByRole('button', { name: 'Logout' }).waitFor();
  // The session shows before the form has read the permissions and moved to the dashboard: a hash
  // set before that move would be overwritten by it.
  await form.waitFor({ state: 'detached' });
  await page.waitForFunction(() => window.location.hash.startsWith('#/dashboard'));
}

// Clicks the screen `name` (a text or a pattern) in the main navigation: the overview's shortcuts
// carry links of the same names.
export async function openFromNavigation(page, name) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('link', { name }).click();
}

// The shell's answers for a till bound to the business: its industry and its API port.
export const boundAnswers = (till, industry = 1) => ({
  get_industry_code: industry,
  onboarding_get_status: { state: 'Bound', industry, displayName: 'Page Test Shop' },
  get_api_port: till.port,
});

// Opens the checkout from the menu and waits for its quick-pick grid.
export async function openCheckout(page) {
  await openFromNavigation(page, 'Checkout');
  await page.locator(CHECKOUT_SCREEN).getByText(/^Quick pick · /).waitFor();
}

// Opens the till's page. `answers` maps the bridge's commands to a value, { reject: text } or
// { fromTill: url } (the JSON answer of a GET to the till; `save_hardware_config` keeps the saved
// configuration unless it has an answer), and `answers.window` sets the fake
// window's first `maximized` and `fullscreen`;
// `failPaths` lists patterns of page paths answered 404; `extraFiles` serves further paths;
// `clock` installs the page's fake clock before anything runs, for tests that move time; `hash`
// is the route the page opens at; `thermalPrinter` sends the plug-in's commands through its test
// tool; `path` is the page opened instead of the root; `timezoneId` fixes the page's time zone.
export async function openTill(
  browser,
  {
    answers = {},
    failPaths = [],
    extraFiles = {},
    shell = true,
    clock = false,
    hash = '',
    thermalPrinter = false,
    path = '/',
    initScript = null,
    timezoneId,
  } = {},
) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, timezoneId });
  context.setDefaultTimeout(EVENT_LIMIT_MS);
  context.setDefaultNavigationTimeout(EVENT_LIMIT_MS);
  const foreignRequests = [];
  const requested = [];
  // Every address the browser asked for, served by a route or not, in order.
  const requestedUrls = [];
  context.on('request', (request) => requestedUrls.push(request.url()));
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (LOCAL_HOSTS.has(url.hostname)) return route.continue();
    foreignRequests.push(url.href);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  await page.route(`${PAGE_ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    requested.push(url.pathname);
    if (Object.hasOwn(extraFiles, url.pathname)) {
      const extra = extraFiles[url.pathname];
      return route.fulfill({ status: 200, contentType: extra.contentType, body: extra.body });
    }
    if (failPaths.some((pattern) => pattern.test(url.pathname))) return route.fulfill({ status: 404, body: '' });
    const found = distFileFor(url.pathname);
    if (!found) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({
      status: 200,
      contentType: CONTENT_TYPES[extname(found.file)] ?? 'application/octet-stream',
      body: found.body,
    });
  });
  if (shell) {
    await page.addInitScript(installFakeBridge, { get_hardware_config: DEFAULT_HARDWARE_CONFIG, ...answers });
    await page.addInitScript({ path: STARTUP_SCRIPT });
  }
  if (thermalPrinter) await page.exposeFunction('__POS_THERMAL_TOOL__', runThermalPrinterTool);
  if (initScript) await page.addInitScript(initScript.script, initScript.arg);
  if (clock) await page.clock.install();
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  await page.goto(`${PAGE_ORIGIN}${path}${hash}`);
  return {
    page,
    requested,
    requestedUrls,
    consoleErrors,
    foreignRequests,
    calls: () => page.evaluate(() => window.__FAKE_BRIDGE_CALLS__ ?? []),
    debugLog: async () =>
      (await page.evaluate(() => window.__FAKE_BRIDGE_CALLS__ ?? []))
        .filter((call) => call.cmd === 'desktop_debug_log')
        .map((call) => call.args.message),
    async close() {
      await context.close();
      if (foreignRequests.length > 0) {
        throw new Error(`the page tried to leave this machine: ${foreignRequests.join(', ')}`);
      }
    },
  };
}
