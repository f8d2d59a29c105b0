import { createApiClient } from '../../core/api/createApiClient';

// This application's own client copy; the hospital screens show no library pictures.
export const api = createApiClient({ storesBaseUrl: true });
