// The till's own window for the acceptance runs: `pos --automation --port P` started by
// WebKitWebDriver on the run's private folders, stopped as the desktop stops it (SIGTERM), and
// the few page look-ups the runs share.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { freeLoopbackPort } from '../frontend/e2e/till.mjs';
import { startDisplay } from '../tests/webdriver/display.mjs';
import { Session, startDriver, waitFor } from '../tests/webdriver/webdriver.mjs';

// XPath pieces: an element whose whole text is `value`; a button by its text or accessible name;
// the input inside the label that mentions `label`.
export const text = (value) => `normalize-space(.)=${JSON.stringify(value)}`;
export const button = (label) => ({ xpath: `//button[${text(label)} or @aria-label=${JSON.stringify(label)}]` });
export const labelled = (label, scope = '') => ({
  xpath: `${scope}//label[contains(normalize-space(.), ${JSON.stringify(label)})]//input`,
});

// { session (null while closed), open(), close(), appLog(), invoke(command, args),
// typeInto(selector, value), signIn(user, options), openRegister() } for the till `binary` on
// `port` with its data under `appData`.
export function tillWindow({ driverUrl, binary, port, appData }) {
  const window = { session: null };

  window.appLog = () => {
    const logs = join(appData, 'logs');
    let all = '';
    try {
      for (const name of readdirSync(logs).sort()) all += readFileSync(join(logs, name), 'utf8');
    } catch {}
    return all;
  };

  const tillPid = () => {
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
        if (args[0] === binary && args.includes('--port') && args.includes(String(port))) return Number(entry);
      } catch {}
    }
    return 0;
  };

  window.open = async () => {
    window.session = await Session.create(driverUrl, { binary, args: ['--automation', '--port', String(port)] });
    await waitFor(async () => (await window.session.execute('return document.readyState')) === 'complete', {
      timeoutMs: 60000,
      what: 'the page',
    });
    return window.session;
  };

  window.close = async () => {
    const pid = tillPid();
    if (pid > 0) {
      process.kill(pid, 'SIGTERM');
      await waitFor(() => tillPid() === 0, { timeoutMs: 20000, what: 'the till to exit' });
    }
    await window.session?.delete().catch(() => {});
    window.session = null;
  };

  window.typeInto = async (selector, value) => {
    const field = await window.session.findSoon(selector);
    await window.session.clear(field);
    await window.session.type(field, value);
  };

  // Sends a command over the page's command bridge: { ok: answer } or { error: text }.
  window.invoke = (command, args = {}) => window.session.invoke(command, args);

  // Signs `user` in by typing into the sign-in form; `remember` ticks "Remember me".
  window.signIn = async (user, { remember = false } = {}) => {
    const session = window.session;
    const form = await session.findSoon('[data-pos-screen="sign-in"]');
    await session.type(await session.find('input[autocomplete="username"]', form), user.email);
    await session.type(await session.find('input[type="password"]', form), user.password);
    if (remember) {
      const box = await session.find({ xpath: "//label[contains(normalize-space(.), 'Remember me')]//input" });
      if (!(await session.execute('return arguments[0].checked', [box]))) await session.click(box);
    }
    await session.click(await session.find('button[type="submit"]', form));
    await waitFor(async () => (await session.execute('return window.location.hash')).startsWith('#/dashboard'), {
      timeoutMs: 30000,
      what: 'the signed-in area',
    });
  };

  // Opens the checkout from the navigation and the register with an opening float of 0.
  window.openRegister = async () => {
    const session = window.session;
    await session.click(await session.findSoon({ xpath: `//a[${text('Checkout')}]` }));
    const dialog = await session.findSoon('[data-pos-open-register-dialog]');
    await session.findSoon({ xpath: `//*[${text('Open your register')}]` });
    const float = await session.find('input', dialog);
    await session.clear(float);
    await session.type(float, '0');
    await session.click(await session.find(button('Open session and continue'), dialog));
    await waitFor(async () => (await session.find('[data-pos-open-register-dialog]')) === null, {
      timeoutMs: 30000,
      what: 'the gate to close',
    });
    await session.findSoon({ xpath: "//*[starts-with(normalize-space(.), 'Quick pick · ')]" });
  };

  return window;
}

// The display (the runner's own under xvfb-run), the driver and the open window of the till
// `binary` on a free port, on `folders` (till.mjs's tillFolders) with `env` added to the till's
// environment: { port, window, stop() }. What started is stopped again when a later step fails.
export async function startWindowRun({ binary, folders, env = {} }) {
  const started = [];
  const stop = async () => {
    for (const end of started.reverse()) await end().catch(() => {});
    started.length = 0;
  };
  try {
    const display = await startDisplay({ existing: process.env.POS_E2E_EXISTING_DISPLAY === '1' });
    started.push(() => display.stop());
    const port = await freeLoopbackPort();
    const driver = await startDriver({
      env: display.env({
        ...folders.env,
        ...env,
        // The GL shader cache would be written by helper processes while the folders are removed.
        MESA_SHADER_CACHE_DISABLE: 'true',
      }),
    });
    started.push(() => driver.stop());
    const window = tillWindow({ driverUrl: driver.url, binary, port, appData: folders.appData });
    started.push(() => window.close());
    await window.open();
    return { port, window, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
