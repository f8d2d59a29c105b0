import type { OnboardingStatus as HandoffStatus } from '../../../boot/universalOnboardingHandoff';
import { isWebshell } from '../../../webshell/webshell';
import type { ApiClient } from '../createApiClient';

// The onboarding status as the till answers it (status read, publish, bind, reset); the wizard
// reads these members and passes the rest on untouched.
export interface OnboardingStatus extends HandoffStatus {
  state?: string;
  tenantId?: string | null;
  displayName?: string | null;
  businessType?: string | null;
  revenueAuthority?: number | null;
  storeId?: string | null;
  storeName?: string | null;
  storeCity?: string | null;
  storeAddress?: string | null;
  storePhone?: string | null;
  terminalId?: string | null;
  terminalDisplayName?: string | null;
  terminalSerialHint?: string | null;
  isPrimaryInventory?: boolean | null;
  cloudConfigured?: boolean;
  governanceConfig?: { envPathHint?: string | null; missingEnv?: string[] | null } | null;
  lastPublishError?: string | null;
}

export interface DraftTerminal {
  id: string;
  storeId?: string;
  displayName: string;
  serialHint?: string | null;
  isPrimaryInventory?: boolean;
  isThisTerminal?: boolean;
}

export interface DraftStaff {
  id: string;
  storeId?: string;
  fullName: string;
  email?: string | null;
  role?: number;
  shiftTiming?: string | null;
}

export interface DraftStore {
  id: string;
  name: string;
  city?: string | null;
  address?: string | null;
  phoneNumber?: string | null;
  isThisStore?: boolean;
  terminals?: DraftTerminal[];
  staff?: DraftStaff[];
}

export interface DraftView {
  status?: OnboardingStatus | null;
  stores?: DraftStore[];
}

export interface EnrolledRegister {
  id: string;
  displayName: string;
  isPrimaryInventory?: boolean;
}

export interface EnrolledUser {
  id: string;
  fullName: string;
  role?: number;
}

export interface Enrolment {
  tenant: { tenantId: string; displayName?: string | null; industry?: number | null };
  stores?: Array<{ id: string; name: string; city?: string | null }>;
  terminalsByStoreId?: Record<string, EnrolledRegister[]>;
  staffByStoreId?: Record<string, EnrolledUser[]>;
  binding?: { storeId?: string | null; registerId?: string | null } | null;
}

export interface DraftStoreBody {
  name: string;
  city: string | null;
  address: string | null;
  phoneNumber: string | null;
}

export interface DraftRegisterBody {
  displayName: string;
  serialHint: string | null;
  isPrimaryInventory: boolean;
}

export interface DraftStaffBody {
  fullName: string;
  dateOfBirth: string | null;
  gender: string | null;
  email: string;
  address: string | null;
  role: number;
  shiftTiming: string | null;
  password: string;
}

export interface BindBody {
  tenantId: string;
  storeId: string;
  registerId: string | null;
  registerDisplayName: string | null;
  registerSerialHint: string | null;
  isPrimaryInventory: boolean | null;
  governanceApiUrl: string | null;
  newUser: { fullName: string; email: string; role: number; password: string } | null;
}

export interface GovernanceStaffSync {
  importedStaffCount?: number;
}

export interface OnboardingApi {
  status(): Promise<OnboardingStatus | null>;
  draft(): Promise<DraftView>;
  addDraftStore(body: DraftStoreBody): Promise<DraftView>;
  removeDraftStore(storeId: string): Promise<void>;
  addDraftRegister(storeId: string, body: DraftRegisterBody): Promise<DraftView>;
  removeDraftRegister(registerId: string): Promise<void>;
  addDraftStaff(storeId: string, body: DraftStaffBody): Promise<DraftView>;
  removeDraftStaff(storeId: string, staffId: string): Promise<void>;
  chooseThisRegister(body: { storeId: string; registerId: string }): Promise<OnboardingStatus>;
  enroll(code: string): Promise<Enrolment>;
  bindExisting(body: BindBody): Promise<OnboardingStatus>;
  publish(body?: Record<string, unknown>): Promise<OnboardingStatus>;
  syncGovernanceStaff(): Promise<GovernanceStaffSync>;
  reset(): Promise<OnboardingStatus>;
  // Offered for scripts and later screens; no screen of the wizard sends them.
  addDraftTerminal(storeId: string, body: DraftRegisterBody): Promise<DraftView>;
  removeDraftTerminal(terminalId: string): Promise<void>;
  chooseThisTerminal(body: { storeId: string; terminalId: string }): Promise<OnboardingStatus>;
  saveLocalDraft(body: Record<string, unknown>): Promise<OnboardingStatus>;
  discover(body?: Record<string, unknown>): Promise<unknown>;
  listPublicTenants(): Promise<unknown>;
  saveConnectionConfig(body: Record<string, unknown>): Promise<OnboardingStatus>;
}

const segment = encodeURIComponent;

// The till answers the status bare; an older answer wrapped it in `data`.
function unwrapStatus(body: unknown): OnboardingStatus | null {
  if (body === null || typeof body !== 'object') return null;
  const data = (body as { data?: unknown }).data;
  if (data !== null && typeof data === 'object') return data as OnboardingStatus;
  return body as OnboardingStatus;
}

export function createOnboardingApi(client: ApiClient, inShell: () => boolean = isWebshell): OnboardingApi {
  const http = client.http;
  const get = async <T>(path: string) => (await http.get<T>(path)).data;
  const post = async <T>(path: string, body?: unknown) => (await http.post<T>(path, body)).data;
  const remove = async (path: string) => {
    await http.delete(path);
  };

  return {
    // In the shell the command reads the stored state even while the API is still starting.
    status: async () =>
      inShell()
        ? client.invoke<OnboardingStatus | null>('onboarding_get_status')
        : unwrapStatus(await get<unknown>('/onboarding/status')),
    draft: () => get<DraftView>('/onboarding/draft'),
    addDraftStore: (body) => post<DraftView>('/onboarding/draft/stores', body),
    removeDraftStore: (storeId) => remove(`/onboarding/draft/stores/${segment(storeId)}`),
    addDraftRegister: (storeId, body) => post<DraftView>(`/onboarding/draft/stores/${segment(storeId)}/registers`, body),
    removeDraftRegister: (registerId) => remove(`/onboarding/draft/registers/${segment(registerId)}`),
    addDraftStaff: (storeId, body) => post<DraftView>(`/onboarding/draft/stores/${segment(storeId)}/staff`, body),
    removeDraftStaff: (storeId, staffId) =>
      remove(`/onboarding/draft/stores/${segment(storeId)}/staff/${segment(staffId)}`),
    chooseThisRegister: (body) => post<OnboardingStatus>('/onboarding/draft/this-register', body),
    enroll: (code) => post<Enrolment>('/onboarding/enroll', { code }),
    bindExisting: (body) => post<OnboardingStatus>('/onboarding/bind-existing', body),
    publish: (body = {}) => post<OnboardingStatus>('/onboarding/publish', body),
    syncGovernanceStaff: () => post<GovernanceStaffSync>('/onboarding/sync-governance-staff', {}),
    // No body: the reset takes nothing from the page.
    reset: () => post<OnboardingStatus>('/onboarding/reset'),
    addDraftTerminal: (storeId, body) => post<DraftView>(`/onboarding/draft/stores/${segment(storeId)}/terminals`, body),
    removeDraftTerminal: (terminalId) => remove(`/onboarding/draft/terminals/${segment(terminalId)}`),
    chooseThisTerminal: (body) => post<OnboardingStatus>('/onboarding/draft/this-terminal', body),
    saveLocalDraft: (body) => post<OnboardingStatus>('/onboarding/local-draft', body),
    discover: (body = {}) => post<unknown>('/onboarding/discover', body),
    listPublicTenants: () => post<unknown>('/onboarding/list-tenants', {}),
    saveConnectionConfig: async (body) =>
      (await http.patch<OnboardingStatus>('/onboarding/connection-config', body)).data,
  };
}
