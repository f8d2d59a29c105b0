import axios from 'axios';
import { describe, expect, it } from 'vitest';
import { createApiClient } from '../../src/core/api/createApiClient';
import { ApiBase } from '../../src/core/api/apiBase';
import { serializeQuery } from '../../src/core/api/queryString';
import { SessionStore } from '../../src/core/session/sessionStore.svelte';

// The till's reading of one query value: "%" and two hex digits become that byte, any other "%"
// stays, "+" stays "+"; bytes that are not UTF-8 leave the text as sent.
function tillDecode(piece: string): string {
  const bytes: number[] = [];
  for (let i = 0; i < piece.length; ) {
    if (piece[i] === '%' && /^[0-9a-f]{2}$/i.test(piece.slice(i + 1, i + 3))) {
      bytes.push(Number.parseInt(piece.slice(i + 1, i + 3), 16));
      i += 3;
    } else {
      bytes.push(...new TextEncoder().encode(piece[i]));
      i += 1;
    }
  }
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(bytes));
  } catch {
    return piece;
  }
}

// The till's split of a query string into names and decoded values.
function tillQuery(url: string): Record<string, string> {
  const query = url.includes('?') ? url.slice(url.indexOf('?') + 1) : '';
  const out: Record<string, string> = {};
  for (const pair of query.split('&').filter(Boolean)) {
    const at = pair.indexOf('=');
    out[tillDecode(at < 0 ? pair : pair.slice(0, at))] = at < 0 ? '' : tillDecode(pair.slice(at + 1));
  }
  return out;
}

describe('query values', () => {
  const client = createApiClient({ base: new ApiBase(), session: new SessionStore() });

  it.each(['coca cola & tea+milk', '100% = 50%+50%', 'café ☕', 'a/b?c#d', '  padded  '])(
    'the till reads "%s" exactly as the screen gave it',
    (text) => {
      const url = client.http.getUri({ url: '/products', params: { search: text } });
      expect(url).not.toContain('+');
      expect(tillQuery(url)).toEqual({ search: text });
    },
  );

  it('would reach the till changed with the HTTP client\'s own serializer', () => {
    const url = axios.getUri({ url: '/products', params: { search: 'coca cola' } });
    expect(tillQuery(url)).toEqual({ search: 'coca+cola' });
  });

  it('leaves absent values out and repeats the key of a list', () => {
    expect(serializeQuery({ a: undefined, b: null, c: 0, d: false, e: ['x y', 'z'], f: '' })).toBe(
      'c=0&d=false&e=x%20y&e=z&f=',
    );
    expect(serializeQuery({ at: new Date(Date.UTC(2024, 0, 2)) })).toBe('at=2024-01-02T00%3A00%3A00.000Z');
  });
});
