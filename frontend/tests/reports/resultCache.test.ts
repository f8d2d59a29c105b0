import { describe, expect, it, vi } from 'vitest';
import { cacheKey, cacheOwner, ResultCache } from '../../src/core/screens/reports/resultCache';

function clockedCache() {
  let now = 1_000;
  const cache = new ResultCache<string>({ now: () => now });
  return { cache, advance: (ms: number) => (now += ms) };
}

describe('the result cache', () => {
  it('answers a fresh key without fetching, fetches when forced or after 60 s, and keeps the stale entry readable', async () => {
    const { cache, advance } = clockedCache();
    const fetch = vi.fn(async () => `answer ${fetch.mock.calls.length}`);
    expect(await cache.load('k', fetch)).toBe('answer 1');
    advance(59_999);
    expect(await cache.load('k', fetch)).toBe('answer 1');
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(await cache.load('k', fetch, true)).toBe('answer 2');
    advance(60_000);
    expect(cache.peek('k')).toBe('answer 2');
    expect(await cache.load('k', fetch)).toBe('answer 3');
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it('joins a load of the same key in flight and writes nothing for a failure', async () => {
    const { cache } = clockedCache();
    let finish: (value: string) => void = () => {};
    const fetch = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)));
    const first = cache.load('k', fetch);
    const second = cache.load('k', fetch, true);
    finish('one');
    expect(await Promise.all([first, second])).toEqual(['one', 'one']);
    expect(fetch).toHaveBeenCalledTimes(1);

    await expect(cache.load('bad', async () => Promise.reject(new Error('down')))).rejects.toThrow('down');
    expect(cache.has('bad')).toBe(false);
    expect(await cache.load('bad', async () => 'back')).toBe('back');
  });

  it('drops the oldest beyond 50 entries; a rewritten key counts as the newest', () => {
    const { cache } = clockedCache();
    for (let index = 0; index < 51; index++) cache.write(`k${index}`, String(index));
    expect(cache.has('k0')).toBe(false);
    expect(cache.has('k1')).toBe(true);

    // k1 was the oldest; written again it outlasts the other 49 old keys.
    cache.write('k1', 'again');
    for (let index = 100; index < 149; index++) cache.write(`k${index}`, String(index));
    expect(cache.peek('k1')).toBe('again');
    expect(Array.from({ length: 49 }, (_, index) => cache.has(`k${index + 2}`))).not.toContain(true);
    cache.write('k149', '149');
    expect(cache.has('k1')).toBe(false);
  });

  it.each([
    [{ tenantId: 't1', tenant: { id: 't2' }, id: 'u1' }, 't1'],
    [{ tenant: { id: 't2' }, businessId: 'b1' }, 't2'],
    [{ tenantId: '', businessId: 'b1', id: 'u1' }, 'b1'],
    [{ id: 7, email: 'a@b.c' }, '7'],
    [{ email: 'a@b.c' }, 'a@b.c'],
    [{}, 'anonymous'],
    [null, 'anonymous'],
  ])('owns the answers of %j as %j', (user, owner) => {
    expect(cacheOwner(user)).toBe(owner);
  });

  it('keys an answer by its owner and the parameters', () => {
    expect(cacheKey({ tenantId: 't1' }, { reportType: 'sales-summary' })).toBe('["t1",{"reportType":"sales-summary"}]');
  });
});
