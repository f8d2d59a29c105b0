import type { ApiClient } from '../createApiClient';

export interface FeaturesApi {
  // The till's feature settings; `refresh` first brings the tenant's modules from its governance.
  features(refresh?: boolean): Promise<unknown>;
  // `moduleKeys`: every module the tenant keeps on.
  saveModules(moduleKeys: string[]): Promise<unknown>;
}

export function createFeaturesApi(client: ApiClient): FeaturesApi {
  return {
    features: async (refresh = false) =>
      (await client.http.get('/settings/features', refresh ? { params: { refresh: 'governance' } } : {})).data,
    saveModules: async (moduleKeys) => (await client.http.put('/settings/modules', { moduleKeys })).data,
  };
}
