import type { ApiClient } from '../createApiClient';

// The tender providers checkout, refunds and settlement use.
export interface PaymentProvider {
  providerKey: string;
  label: string;
  method: number;
  mode: string;
  isActive: boolean;
  // The provider's own settings, kept whole when the screen saves the provider.
  settings: Record<string, unknown>;
}

export interface PaymentProvidersApi {
  list(): Promise<PaymentProvider[]>;
  save(provider: PaymentProvider): Promise<unknown>;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// The till answers the settings as JSON text (`settingsJson`); an unreadable text or one that is
// not an object counts as no settings.
export function providerSettingsOf(row: Record<string, unknown>): Record<string, unknown> {
  if (isRecord(row.settings)) return row.settings;
  if (typeof row.settingsJson === 'string') {
    try {
      const parsed: unknown = JSON.parse(row.settingsJson);
      if (isRecord(parsed)) return parsed;
    } catch {
      // Unreadable settings are sent as none.
    }
  }
  return {};
}

export function providerOf(row: Record<string, unknown>): PaymentProvider {
  const method = Number(row.method);
  return {
    providerKey: typeof row.providerKey === 'string' ? row.providerKey : '',
    label: typeof row.label === 'string' ? row.label : '',
    method: Number.isFinite(method) && method >= 1 ? Math.trunc(method) : 1,
    mode: typeof row.mode === 'string' && row.mode !== '' ? row.mode : 'offline-manual',
    isActive: row.isActive === undefined || row.isActive === null ? true : row.isActive === true || row.isActive === 1,
    settings: providerSettingsOf(row),
  };
}

export function createPaymentProvidersApi(client: ApiClient): PaymentProvidersApi {
  return {
    async list() {
      const data = (await client.http.get('/payments/providers')).data;
      const rows = Array.isArray(data) ? data : isRecord(data) && Array.isArray(data.items) ? data.items : [];
      return rows.filter(isRecord).map(providerOf).filter((provider) => provider.providerKey !== '');
    },
    save: async (provider) =>
      (await client.http.put(`/payments/providers/${encodeURIComponent(provider.providerKey)}`, provider)).data,
  };
}
