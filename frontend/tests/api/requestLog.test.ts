import MockAdapter from 'axios-mock-adapter';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiBase } from '../../src/core/api/apiBase';
import { createApiClient } from '../../src/core/api/createApiClient';
import { NO_TERMINAL_SELECTED, orderPadWriteBenchmark } from '../../src/core/api/orderPadBenchmark';
import { nearestRank, publishRequestLog, RequestLog, REQUEST_LOG_LIMIT } from '../../src/core/api/requestLog';
import { SessionStore } from '../../src/core/session/sessionStore.svelte';

afterEach(() => {
  delete window.__quorvelPosApiPerf;
});

// A log whose clock moves only when the test says so.
function clockedLog() {
  let now = 0;
  const warn = vi.fn();
  const log = new RequestLog({ now: () => now, nowIso: () => '2024-05-01T10:00:00.000Z', console: { warn, table: vi.fn() } });
  const timed = (ms: number, outcome: Parameters<RequestLog['finish']>[1], body?: unknown) => {
    const start = log.begin(body);
    now += ms;
    return log.finish(start, outcome);
  };
  return { log, timed, warn };
}

describe('nearest rank', () => {
  it.each([
    { values: [], p: 50, expected: 0 },
    { values: [7], p: 95, expected: 7 },
    { values: [10, 20, 30, 40], p: 50, expected: 20 },
    { values: [40, 10, 30, 20], p: 95, expected: 40 },
    { values: Array.from({ length: 20 }, (_, i) => i + 1), p: 95, expected: 19 },
    { values: [1.4, 2.6], p: 50, expected: 1 },
  ])('p$p of $values is $expected', ({ values, p, expected }) => {
    expect(nearestRank(values, p)).toBe(expected);
  });
});

describe('the request log', () => {
  it('records each answer with its timings, sizes and server figures', () => {
    const { log, timed } = clockedLog();
    const ok = timed(
      120.4,
      { method: 'post', url: 'http://localhost:5000/api/orders', status: 201, headers: { 'x-pos-duration-ms': '45.5, 60', 'x-request-id': 'req-1' }, data: { id: 'o1' } },
      { items: [] },
    );
    expect(ok).toEqual({
      id: 1,
      method: 'POST',
      url: 'http://localhost:5000/api/orders',
      status: 201,
      ok: true,
      startedAt: '2024-05-01T10:00:00.000Z',
      totalMs: 120,
      serverMs: 45.5,
      clientNetworkMs: 74.5,
      requestId: 'req-1',
      requestBytes: '{"items":[]}'.length,
      responseBytes: '{"id":"o1"}'.length,
      error: undefined,
    });
    const failed = timed(5, { url: 'http://localhost:5000/api/x', error: '' });
    expect(failed).toMatchObject({ id: 2, method: 'GET', status: undefined, ok: false, error: 'Request failed', serverMs: undefined, clientNetworkMs: undefined });
  });

  it('keeps the last 500 entries and summarises them by nearest rank', () => {
    const { log, timed } = clockedLog();
    for (let i = 1; i <= REQUEST_LOG_LIMIT + 20; i += 1) {
      timed(i, { method: i % 10 === 0 ? 'put' : 'get', url: `/r/${i}`, status: 200, headers: i > 510 ? { 'x-pos-duration-ms': String(i / 2) } : {} });
    }
    expect(log.entries).toHaveLength(REQUEST_LOG_LIMIT);
    expect(log.entries[0].id).toBe(21);
    const summary = log.summary();
    // Totals 21..520: p50 is the 250th (270), p95 the 475th (495).
    expect(summary).toMatchObject({ count: 500, writes: 50, totalP50Ms: 270, totalP95Ms: 495 });
    // Server times 255.5..260 from the last ten: p50 the 5th, p95 the 10th.
    expect(summary.serverP50Ms).toBe(258);
    expect(summary.serverP95Ms).toBe(260);
    expect(summary.slowest.map((entry) => entry.totalMs)).toEqual([520, 519, 518, 517, 516, 515, 514, 513, 512, 511]);
    expect(log.slow().length).toBe(20);
    log.clear();
    expect(log.summary()).toMatchObject({ count: 0, totalP50Ms: 0, serverP50Ms: undefined });
  });

  it('warns about a write of 1200 ms or more, never a read', () => {
    const { timed, warn } = clockedLog();
    timed(5000, { method: 'get', url: '/slow-read', status: 200 });
    timed(1199, { method: 'post', url: '/fast-write', status: 200 });
    const slow = timed(1200, { method: 'post', url: '/slow-write', status: 200 });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[pos-api-perf] slow write', slow);
  });

  it('is filled by the restaurant copy and published once, without headers', async () => {
    const log = new RequestLog();
    const session = new SessionStore();
    session.setToken('secret-token');
    const client = createApiClient({ base: new ApiBase(), session, timeoutMs: 30_000, requestLog: log });
    const mock = new MockAdapter(client.http);
    mock.onGet('/orderpad/state').reply(200, { state: { lines: [1] } });
    mock.onPut('/orderpad/state').reply(200, {});
    mock.onGet('/missing').reply(404);

    const benchmark = orderPadWriteBenchmark(client, log, () => ({ locationId: 'loc 1', registerId: 'reg-1' }));
    publishRequestLog(log, benchmark);
    publishRequestLog(new RequestLog(), benchmark);
    await client.http.get('/missing').catch(() => undefined);
    const added = await window.__quorvelPosApiPerf!.benchmarkOrderPadWrite(2);

    expect(added.map((entry) => `${entry.method} ${entry.url}`)).toEqual([
      `GET ${window.location.origin}/api/orderpad/state`,
      `PUT ${window.location.origin}/api/orderpad/state`,
      `PUT ${window.location.origin}/api/orderpad/state`,
    ]);
    expect(JSON.parse(mock.history.put[0].data)).toEqual({ locationId: 'loc 1', registerId: 'reg-1', state: { lines: [1] } });
    expect(window.__quorvelPosApiPerf!.entries).toHaveLength(4);
    expect(window.__quorvelPosApiPerf!.entries[0]).toMatchObject({ status: 404, ok: false });
    expect(JSON.stringify(window.__quorvelPosApiPerf!.entries)).not.toContain('secret-token');
    expect(mock.history.get[0].timeout).toBe(30_000);

    const unselected = orderPadWriteBenchmark(client, log, () => ({ locationId: 'loc 1', registerId: '' }));
    await expect(unselected()).rejects.toThrow(NO_TERMINAL_SELECTED);
  });
});
