import axios from 'axios';
import MockAdapter from 'axios-mock-adapter';
import { afterEach, describe, expect, it } from 'vitest';
import { screenMessage } from '../../src/core/api/errorMessages';
import { createPlainClient } from '../../src/core/api/plainClient';
import { createPharmacyApi } from '../../src/core/screens/pharmacy/pharmacyApi';

const base = { current: () => 'http://till.test/api' };
let global: MockAdapter | null = null;

afterEach(() => {
  global?.restore();
  global = null;
});

function client(token: string | null) {
  const http = createPlainClient({ base, session: { token } });
  return { http, mock: new MockAdapter(http) };
}

describe('the plain client', () => {
  it.each([
    ['tok-1', 'Bearer tok-1'],
    // "Bearer " with nothing after it: the header's trailing blank never travels.
    [null, 'Bearer'],
  ])('token %j sends %j and no desktop marker', async (token, header) => {
    const { http, mock } = client(token);
    mock.onGet('/batches/expiring').reply(200, []);
    await http.get('/batches/expiring', { params: { days: 30 } });
    const sent = mock.history.get[0];
    expect(sent.headers?.Authorization).toBe(header);
    expect(sent.headers?.['X-App-Runtime']).toBeUndefined();
    expect(sent.baseURL).toBe('http://till.test/api');
    expect(sent.params).toEqual({ days: 30 });
  });

  it('answers a 401 with the till\'s message and sends no renewal', async () => {
    global = new MockAdapter(axios);
    const { http, mock } = client('old');
    mock.onGet('/pharmacy/dashboard').reply(401, { error: 'invalid_session', message: 'Token revoked by owner.' });
    const api = createPharmacyApi(http);
    const error = await api.dashboard().then(
      () => null,
      (failure: unknown) => failure,
    );
    expect(screenMessage(error, 'Failed to load pharmacy operations')).toBe('Token revoked by owner.');
    expect(mock.history.get).toHaveLength(1);
    expect(mock.history.post).toHaveLength(0);
    expect(global.history.post).toHaveLength(0);
  });

  it('percent-encodes the customer id in the path', async () => {
    const { http, mock } = client('t');
    mock.onGet('/prescriptions/by-customer/C%2F1%20x').reply(200, [{ id: 'r1' }]);
    expect(await createPharmacyApi(http).prescriptions(' C/1 x ')).toEqual([{ id: 'r1' }]);
  });
});
