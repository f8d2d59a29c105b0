import { cartStore } from '../../checkout/cartStore.svelte';
import { TAX_MODES, taxPolicyFromSettings, type TaxMode } from '../../checkout/taxPolicy';
import { registerSessionStore } from '../../registerSession/registerSessionStore.svelte';
import type { ApiClient } from '../createApiClient';

export type SettingsRecord = Record<string, unknown>;

export interface SettingsApi {
  // The effective settings of one register, as the till answers them.
  forRegister(registerId: string, signal?: AbortSignal): Promise<SettingsRecord>;
  // Writes the register's settings (the register named by `registerId` in the body); answers
  // the settings as the till now holds them.
  save(settings: SettingsRecord): Promise<SettingsRecord>;
}

function recordOf(data: unknown): SettingsRecord {
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as SettingsRecord) : {};
}

// Every read of a register's settings carries the till's policies to the page's stores: the tax
// mode to the cart (only one of the four modes; an odd answer leaves the cart's policy) and the
// register-session rule to the session gate.
export function applySettingsPolicies(settings: SettingsRecord): void {
  const tax = recordOf(settings.tax);
  if (TAX_MODES.includes(tax.mode as TaxMode)) cartStore.setTaxPolicy(taxPolicyFromSettings(tax));
  registerSessionStore.takePolicyFrom(settings);
}

export function createSettingsApi(
  client: ApiClient,
  afterRead: (answer: SettingsRecord) => void = applySettingsPolicies,
): SettingsApi {
  return {
    async forRegister(registerId, signal) {
      const answer = await client.http.get('/settings', { params: { registerId }, signal });
      const settings = recordOf(answer.data);
      afterRead(settings);
      return settings;
    },
    async save(settings) {
      const registerId = typeof settings.registerId === 'string' ? settings.registerId : '';
      const params = registerId !== '' ? { registerId } : {};
      return recordOf((await client.http.put('/settings', settings, { params })).data);
    },
  };
}
