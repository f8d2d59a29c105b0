import { createApiClient } from './createApiClient';
import { createAuthApi } from './resources/auth';
import { createOnboardingApi } from './resources/onboarding';

// The shared core's own client: sign-in, the session and the shared back-office screens.
export const coreApi = createApiClient();
export const authAPI = createAuthApi(coreApi);
export const onboardingAPI = createOnboardingApi(coreApi);
