import { createApiClient } from '../../core/api/createApiClient';

// This application's own client copy.
export const api = createApiClient({ storesBaseUrl: true, proxiesImages: true });
