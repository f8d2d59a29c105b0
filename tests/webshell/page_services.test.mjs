// What the shell does for the page unasked, driven by WebKitWebDriver through the test host:
// downloads into the XDG download folder, viewer windows of the page's blob: documents, and prints
// into the test host's print sink (no dialog to answer). Same private Xvfb, driver and folders as the
// window test.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDisplay } from '../webdriver/display.mjs';
import { Session, startDriver, waitFor } from '../webdriver/webdriver.mjs';

const HOST = process.env.POS_WEBSHELL_TEST_HOST;

// A one-page PDF, built with correct cross-reference offsets.
function onePagePdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>',
  ];
  let text = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = text.length;
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) text += `${String(at).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return text;
}

// A 2 x 2 red PNG.
const PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEUlEQVR4nGP4z8DAwMDAgAEAKvYB/2GQvFQAAAAASUVORK5CYII=';

let display;
let driver;
let root;
let downloads;
let sink;
let stub;
let hostEnv;

before(async () => {
  assert.ok(HOST, 'POS_WEBSHELL_TEST_HOST names the test host');
  root = mkdtempSync(join(tmpdir(), 'pos-page-services-'));
  downloads = join(root, 'fetched files');
  sink = join(root, 'prints');
  mkdirSync(sink);
  mkdirSync(join(root, 'config'));
  // The download folder comes from the user-dirs file, as on a desktop; it does not exist yet.
  writeFileSync(join(root, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  display = await startDisplay();
  hostEnv = display.env({
    HOME: root,
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: root,
    POS_APP_DATA_DIR: join(root, 'app'),
    POS_CREDENTIAL_DIR: join(root, 'credentials'),
    GTK_PRINT_BACKENDS: 'file',
    LANG: 'C',
    LC_ALL: 'C',
  });
  driver = await startDriver({ env: hostEnv });
  const seen = [];
  const server = createServer((request, response) => {
    seen.push(request.url);
    response.end('stub');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  stub = { seen, port: server.address().port, close: () => server.close() };
});

after(async () => {
  stub?.close();
  await driver?.stop();
  await display?.stop();
  // A web process of the window may still be writing its shader cache as the driver stops: the
  // removal tries again rather than failing a run whose tests all passed.
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20 });
});

async function withHost(name, body) {
  const session = await Session.create(driver.url, {
    binary: HOST,
    args: ['--data-dir', join(root, name), '--automation', '--print-sink', sink],
  });
  try {
    await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', {
      timeoutMs: 20000,
      what: 'the fixture page',
    });
    await body({ session, invoke: (command, args = {}) => session.invoke(command, args) });
  } finally {
    await session.delete();
  }
}

const files = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

describe('the page services', () => {
  it('saves downloads in the XDG download folder under their own name, numbered, never outside it', async () => {
    await withHost('downloads', async ({ session }) => {
      const bytes = onePagePdf();
      const download = (name, text, type) =>
        session.execute(
          `const link = document.createElement('a');
           link.href = URL.createObjectURL(new Blob([arguments[1]], { type: arguments[2] }));
           link.download = arguments[0];
           document.body.append(link);
           link.click();
           link.remove();`,
          [name, text, type],
        );
      const landed = (expected) =>
        waitFor(async () => JSON.stringify(files(downloads)) === JSON.stringify(expected), {
          timeoutMs: 15000,
          what: `the download folder to hold ${expected.join(', ')}`,
        });
      await download('r.pdf', bytes, 'application/pdf');
      await landed(['r.pdf']);
      assert.equal(readFileSync(join(downloads, 'r.pdf'), 'latin1'), bytes, 'byte for byte');
      await download('r.pdf', 'second', 'application/pdf');
      await landed(['r (1).pdf', 'r.pdf']);
      assert.equal(readFileSync(join(downloads, 'r.pdf'), 'latin1'), bytes, 'the first one is untouched');
      await download('../x.csv', 'a,b\n1,2\n', 'text/csv');
      await landed(['r (1).pdf', 'r.pdf', 'x.csv']);
      assert.equal(readFileSync(join(downloads, 'x.csv'), 'utf8'), 'a,b\n1,2\n');
      assert.ok(!existsSync(join(root, 'x.csv')), 'nothing landed beside the folder');
    });
  });

  it('opens the page blob in a viewer window without a bridge, and no other window', async () => {
    await withHost('viewer', async ({ session, invoke }) => {
      const main = await session.windowHandle();
      const url = await session.execute(
        `const url = URL.createObjectURL(new Blob([arguments[0]], { type: 'application/pdf' }));
         window.open(url, '_blank');
         return url;`,
        [onePagePdf()],
      );
      assert.match(url, /^blob:webshell:\/\/localhost\//);
      const windows = await waitFor(async () => {
        const open = (await invoke('test_windows')).ok;
        return open.length === 2 && open.find((w) => w.label !== 'main').url === url ? open : null;
      }, { timeoutMs: 15000, what: 'the viewer window' });
      assert.equal(windows.find((w) => w.label === 'main').url, 'webshell://localhost/');

      const viewer = (await session.windowHandles()).find((handle) => handle !== main);
      assert.ok(viewer, 'the driver sees the viewer');
      await session.switchToWindow(viewer);
      assert.deepEqual(
        await session.execute('return [location.href, typeof window.__WEBSHELL_INTERNALS__, typeof window.startupScriptSawBridge]'),
        [url, 'undefined', 'undefined'],
      );
      // It goes nowhere but its own document.
      await session.execute('location = arguments[0];', [`http://127.0.0.2:${stub.port}/`]);
      assert.equal(await session.execute('return location.href'), url);
      await session.closeWindow();
      await session.switchToWindow(main);
      await waitFor(async () => (await invoke('test_windows')).ok.length === 1, {
        timeoutMs: 10000,
        what: 'the viewer to close',
      });
      assert.equal((await invoke('test_echo')).ok.calls, 1, 'the viewer ran no command');

      await session.execute("window.open(arguments[0], '_blank');", [`http://127.0.0.2:${stub.port}/`]);
      // The refusal is decided before any request: a bridge round trip later nothing opened.
      assert.equal((await invoke('test_windows')).ok.length, 1);
      assert.equal((await session.windowHandles()).length, 1);
      assert.deepEqual(stub.seen, []);
    });
  });

  // WebKit drops window.print() in a page under automation, so this test runs the host without
  // the driver: the page's own start-up script prints the hidden frame, then the page.
  it('prints a hidden frame and the page, one PDF page each, into the print sink', async () => {
    const script = join(root, 'print-page.js');
    writeFileSync(
      script,
      `window.addEventListener('load', () => {
         const frame = document.createElement('iframe');
         frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0';
         frame.onload = () => {
           frame.contentWindow.print();
           setTimeout(() => window.print(), 0);
         };
         const html = '<!doctype html><img src="data:image/png;base64,${PNG}" width="80" height="80">';
         frame.src = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
         document.body.append(frame);
       });`,
    );
    const host = spawn(HOST, ['--data-dir', join(root, 'print'), '--print-sink', sink, '--page-script', script], {
      env: hostEnv,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    host.stdout.on('data', (chunk) => (output += chunk));
    host.stderr.on('data', (chunk) => (output += chunk));
    const exited = new Promise((resolve) => host.once('exit', resolve));
    try {
      const printed = () => files(sink).filter((f) => f.endsWith('.pdf') && !f.startsWith('.'));
      await waitFor(async () => {
        if (host.exitCode !== null) throw new Error(`the test host exited: ${output}`);
        return printed().length === 2;
      }, { timeoutMs: 90000, what: 'two printed files' }).catch((error) => {
        const logs = join(root, 'print', 'logs');
        const logged = files(logs).map((f) => readFileSync(join(logs, f), 'utf8')).join('');
        throw new Error(`${error.message}; the sink holds [${files(sink).join(', ')}]; the host said: ${output}; it logged: ${logged}`);
      });
      const poppler = (tool, ...args) => execFileSync(tool, args, { encoding: 'utf8' });
      const pages = (file) => poppler('pdfinfo', join(sink, file)).match(/^Pages:\s+(\d+)/m)?.[1];
      // `pdfimages -list` prints two heading lines, then one line per image.
      const images = (file) => poppler('pdfimages', '-list', join(sink, file)).trim().split('\n').length - 2;
      const text = (file) => poppler('pdftotext', join(sink, file), '-').replace(/\s+/g, ' ').trim();

      assert.deepEqual(printed(), ['print-1.pdf', 'print-2.pdf']);
      // The frame's print holds the frame alone: its image, none of the page's text.
      assert.equal(pages('print-1.pdf'), '1');
      assert.equal(images('print-1.pdf'), 1);
      assert.doesNotMatch(text('print-1.pdf'), /Webshell/);
      // The page's print is the page.
      assert.equal(pages('print-2.pdf'), '1');
      assert.match(text('print-2.pdf'), /Webshell (?:fi|\uFB01)xture/);
      assert.deepEqual(files(sink).filter((f) => f.startsWith('.')), [], 'no partial file is left');
    } finally {
      if (host.exitCode === null) host.kill('SIGTERM');
      await exited;
    }
  });
});
