import MockAdapter from 'axios-mock-adapter';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiBase } from '../../src/core/api/apiBase';
import { createApiClient } from '../../src/core/api/createApiClient';
import { createOnboardingApi } from '../../src/core/api/resources/onboarding';
import { SessionStore } from '../../src/core/session/sessionStore.svelte';

function onboardingClient() {
  const client = createApiClient({ base: new ApiBase(() => Promise.resolve(5000)), session: new SessionStore() });
  const mock = new MockAdapter(client.http);
  return { api: createOnboardingApi(client), mock };
}

beforeEach(() => {
  delete window.__WEBSHELL_INTERNALS__;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__WEBSHELL_INTERNALS__;
});

describe('onboarding client', () => {
  it('sends every operation to its route, with the path segments encoded', async () => {
    const { api, mock } = onboardingClient();
    const seen: string[] = [];
    mock.onAny().reply((config) => {
      seen.push(`${config.method!.toUpperCase()} ${config.url} ${config.data ?? ''}`.trim());
      return [200, {}];
    });
    const register = { displayName: 'R', serialHint: null, isPrimaryInventory: false };
    await api.draft();
    await api.addDraftStore({ name: 'S', city: null, address: null, phoneNumber: null });
    await api.removeDraftStore('a/b c');
    await api.addDraftRegister('s?1', register);
    await api.removeDraftRegister('r#1');
    await api.addDraftStaff('s1', { fullName: 'F', dateOfBirth: null, gender: null, email: 'e@x', address: null, role: 3, shiftTiming: null, password: 'p' });
    await api.removeDraftStaff('s 1', 'u/1');
    await api.chooseThisRegister({ storeId: 's1', registerId: 'r1' });
    await api.enroll('ABCD-EFGH-IJKL');
    await api.publish();
    await api.syncGovernanceStaff();
    await api.reset();
    await api.addDraftTerminal('s1', register);
    await api.removeDraftTerminal('t 1');
    await api.chooseThisTerminal({ storeId: 's1', terminalId: 't1' });
    await api.saveLocalDraft({ displayName: 'D' });
    await api.discover();
    await api.listPublicTenants();
    await api.saveConnectionConfig({ posApiUrl: 'x' });
    expect(seen).toEqual([
      'GET /onboarding/draft',
      'POST /onboarding/draft/stores {"name":"S","city":null,"address":null,"phoneNumber":null}',
      'DELETE /onboarding/draft/stores/a%2Fb%20c',
      'POST /onboarding/draft/stores/s%3F1/registers {"displayName":"R","serialHint":null,"isPrimaryInventory":false}',
      'DELETE /onboarding/draft/registers/r%231',
      'POST /onboarding/draft/stores/s1/staff {"fullName":"F","dateOfBirth":null,"gender":null,"email":"e@x","address":null,"role":3,"shiftTiming":null,"password":"p"}',
      'DELETE /onboarding/draft/stores/s%201/staff/u%2F1',
      'POST /onboarding/draft/this-register {"storeId":"s1","registerId":"r1"}',
      'POST /onboarding/enroll {"code":"ABCD-EFGH-IJKL"}',
      'POST /onboarding/publish {}',
      'POST /onboarding/sync-governance-staff {}',
      'POST /onboarding/reset',
      'POST /onboarding/draft/stores/s1/terminals {"displayName":"R","serialHint":null,"isPrimaryInventory":false}',
      'DELETE /onboarding/draft/terminals/t%201',
      'POST /onboarding/draft/this-terminal {"storeId":"s1","terminalId":"t1"}',
      'POST /onboarding/local-draft {"displayName":"D"}',
      'POST /onboarding/discover {}',
      'POST /onboarding/list-tenants {}',
      'PATCH /onboarding/connection-config {"posApiUrl":"x"}',
    ]);
  });

  it.each([
    { name: 'bare', body: { state: 'Bound', industry: 2 } },
    { name: 'wrapped in data', body: { data: { state: 'Bound', industry: 2 } } },
  ])('reads the status outside the shell from the route, $name', async ({ body }) => {
    const { api, mock } = onboardingClient();
    mock.onGet('/onboarding/status').reply(200, body);
    expect(await api.status()).toEqual({ state: 'Bound', industry: 2 });
  });

  it('reads the status in the shell through its command, not the route', async () => {
    const invoke = vi.fn((cmd: string) => Promise.resolve(cmd === 'onboarding_get_status' ? { state: 'LocalDraft' } : null));
    window.__WEBSHELL_INTERNALS__ = { invoke };
    const { api, mock } = onboardingClient();
    mock.onAny().reply(500);
    expect(await api.status()).toEqual({ state: 'LocalDraft' });
    expect(invoke).toHaveBeenCalledWith('onboarding_get_status', {});
    expect(mock.history.get).toHaveLength(0);
  });
});
