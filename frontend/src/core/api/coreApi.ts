import { createApiClient } from './createApiClient';
import { createAuthApi } from './resources/auth';
import { createFeaturesApi } from './resources/features';
import { createOnboardingApi } from './resources/onboarding';
import { createPaymentsClient } from './resources/payments';
import { createRegisterSessionsApi } from './resources/registerSessions';
import { createTerminalsApi } from './resources/terminals';
import { createUsersApi } from './resources/users';

// The shared core's own client: sign-in, the session, the page-wide stores (feature
// configuration, terminal selection, register session), onboarding and the shared back-office
// screens.
export const coreApi = createApiClient();
export const authAPI = createAuthApi(coreApi);
export const featuresAPI = createFeaturesApi(coreApi);
export const terminalsAPI = createTerminalsApi(coreApi);
export const registerSessionsAPI = createRegisterSessionsApi(coreApi);
export const onboardingAPI = createOnboardingApi(coreApi);
export const usersAPI = createUsersApi(coreApi);
export const paymentsClient = createPaymentsClient(coreApi);
