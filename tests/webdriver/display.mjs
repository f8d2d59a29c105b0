// A private X display for window tests: Xvfb on a display number it picks itself (-displayfd),
// with a small window manager so that maximize and full screen work as on a desktop. stop() ends
// both by their pids.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function readLine(stream, what, timeoutMs) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    stream.once('end', () => {
      clearTimeout(timer);
      reject(new Error(`${what}: the stream ended`));
    });
  });
}

function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

// { display: ':N', env(extra) → an environment naming it, stop() }. With `existing` (a runner
// such as `xvfb-run -a` already made the display named by DISPLAY), only the window manager is
// started on it.
export async function startDisplay({ width = 1280, height = 800, existing = false } = {}) {
  let xvfb = null;
  let display = process.env.DISPLAY;
  if (existing) {
    if (!display) throw new Error('DISPLAY names no display; run under xvfb-run -a');
  } else {
    xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let xvfbErrors = '';
    xvfb.stderr.on('data', (chunk) => (xvfbErrors += chunk));
    try {
      display = `:${await readLine(xvfb.stdio[3], 'Xvfb to choose a display', 20000)}`;
    } catch (error) {
      await stopChild(xvfb);
      throw new Error(`${error.message}\n${xvfbErrors}`);
    }
  }

  // openbox runs its --startup command once it manages the screen; that line says it is ready.
  const home = mkdtempSync(join(tmpdir(), 'pos-wm-'));
  const rc = join(home, 'rc.xml');
  writeFileSync(rc, '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"/>\n');
  const wm = spawn('openbox', ['--sm-disable', '--config-file', rc, '--startup', 'echo window-manager-ready'], {
    env: { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: home, XDG_CACHE_HOME: home },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    await readLine(wm.stdout, 'the window manager', 20000);
  } catch (error) {
    await stopChild(wm);
    await stopChild(xvfb);
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
  return {
    display,
    env(extra = {}) {
      return { ...process.env, DISPLAY: display, WAYLAND_DISPLAY: '', ...extra };
    },
    async stop() {
      await stopChild(wm);
      await stopChild(xvfb);
      rmSync(home, { recursive: true, force: true });
    },
  };
}
