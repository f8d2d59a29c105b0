// The receipt printer of the acceptance runs: a loopback TCP listener that keeps every
// connection's bytes, named as the plug-in names a raw network printer, and the marks a receipt
// job of one sale must carry.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';

const INIT = Buffer.from([0x1b, 0x40]);
const DRAWER_PULSE = Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa]);
const FULL_CUT = Buffer.from([0x1d, 0x56, 0x00]);

// { name: 'socket://127.0.0.1:<port>', port, jobs: the bytes of every closed connection that
//   carried any, probes: how many closed without a byte (the printer chip's readiness check),
//   waitForJobs(n), close() } — close() also ends connections still open.
export async function startPrinterListener() {
  const jobs = [];
  let probes = 0;
  const sockets = new Set();
  const waiters = [];
  const settle = () => {
    for (const waiter of [...waiters]) {
      if (jobs.length >= waiter.count) {
        waiters.splice(waiters.indexOf(waiter), 1);
        clearTimeout(waiter.timer);
        waiter.resolve(jobs.slice());
      }
    }
  };
  const server = createServer((socket) => {
    sockets.add(socket);
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', () => {});
    socket.on('close', () => {
      sockets.delete(socket);
      if (chunks.length === 0) {
        probes += 1;
        return;
      }
      jobs.push(Buffer.concat(chunks));
      settle();
    });
    // The plug-in closes its side when the job is sent; the printer then closes its own.
    socket.on('end', () => socket.end());
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    port,
    name: `socket://127.0.0.1:${port}`,
    jobs,
    get probes() {
      return probes;
    },
    waitForJobs(count = 1, timeoutMs = 30_000) {
      return new Promise((resolve, reject) => {
        const waiter = { count, resolve, timer: setTimeout(() => reject(new Error(`the printer received ${jobs.length} of ${count} jobs`)), timeoutMs) };
        waiters.push(waiter);
        settle();
      });
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

function occurrences(bytes, part) {
  let count = 0;
  for (let at = bytes.indexOf(part); at !== -1; at = bytes.indexOf(part, at + 1)) count += 1;
  return count;
}

// A receipt job of one sale: printer reset first, the business name, every product name and the
// total line as the checkout showed it, one drawer pulse, and the full cut last.
export function assertReceiptJob(bytes, { businessName, productNames, total }) {
  const hex = bytes.toString('hex');
  assert.equal(bytes.subarray(0, 2).toString('hex'), INIT.toString('hex'), `the job starts 1B 40: ${hex.slice(0, 40)}`);
  const text = bytes.toString('latin1');
  for (const wanted of [businessName, ...productNames, `TOTAL: Rs ${total}`]) {
    assert.ok(bytes.includes(Buffer.from(wanted, 'utf8')), `the job holds "${wanted}":\n${text}`);
  }
  assert.equal(occurrences(bytes, DRAWER_PULSE), 1, 'the drawer pulse 1B 70 00 19 FA once');
  assert.equal(bytes.subarray(bytes.length - 3).toString('hex'), FULL_CUT.toString('hex'), `the job ends 1D 56 00: ${hex.slice(-40)}`);
}
