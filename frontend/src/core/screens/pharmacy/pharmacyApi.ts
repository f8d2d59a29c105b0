import type { AxiosInstance } from 'axios';

// The pharmacy screen's requests to the local API (paths below its "/api" base).

export type OperationsTab = 'formulary' | 'claims' | 'approvals' | 'recalls' | 'refills' | 'coldChain';

export const OPERATIONS_LIST_PATHS: Readonly<Record<OperationsTab, string>> = {
  formulary: '/pharmacy/formulary',
  claims: '/pharmacy/claims',
  approvals: '/pharmacy/controlled-approvals',
  recalls: '/pharmacy/batch-recalls',
  refills: '/pharmacy/refill-reminders',
  coldChain: '/pharmacy/cold-chain-logs',
};

export const OPERATIONS_POST_PATHS = {
  formulary: '/pharmacy/formulary',
  payer: '/pharmacy/payers',
  claim: '/pharmacy/claims',
  approval: '/pharmacy/controlled-approvals',
  recall: '/pharmacy/batch-recalls',
  refill: '/pharmacy/refill-reminders',
  coldChain: '/pharmacy/cold-chain-logs',
} as const;

export type Row = Record<string, unknown>;

export interface SafetyProfile {
  medicalRecordNo: string;
  activeMedications: string;
  isPregnant: boolean;
  allergies: Row[];
}

function listOf(data: unknown): Row[] {
  return Array.isArray(data) ? (data as Row[]) : [];
}

function customerPath(customerId: string): string {
  return encodeURIComponent(customerId.trim());
}

export function profileFrom(data: unknown): SafetyProfile {
  const answer = (data ?? {}) as { profile?: Row | null; allergies?: unknown };
  const profile = answer.profile ?? {};
  const medications = Array.isArray(profile.activeMedications) ? profile.activeMedications.map(String) : [];
  return {
    medicalRecordNo: typeof profile.medicalRecordNo === 'string' ? profile.medicalRecordNo : '',
    activeMedications: medications.join(', '),
    isPregnant: profile.isPregnant === true || profile.isPregnant === 1,
    allergies: listOf(answer.allergies),
  };
}

export function createPharmacyApi(http: AxiosInstance) {
  return {
    async expiringBatches(days: number): Promise<Row[]> {
      return listOf((await http.get('/batches/expiring', { params: { days } })).data);
    },
    async saveBatch(body: Row): Promise<void> {
      await http.post('/batches', body);
    },
    async prescriptions(customerId: string): Promise<Row[]> {
      return listOf((await http.get(`/prescriptions/by-customer/${customerPath(customerId)}`)).data);
    },
    async safetyProfile(customerId: string): Promise<SafetyProfile> {
      return profileFrom((await http.get(`/pharmacy/patient-safety/${customerPath(customerId)}`)).data);
    },
    async saveProfile(customerId: string, body: Row): Promise<void> {
      await http.put(`/pharmacy/patient-safety/${customerPath(customerId)}/profile`, body);
    },
    async addAllergy(customerId: string, body: Row): Promise<void> {
      await http.post(`/pharmacy/patient-safety/${customerPath(customerId)}/allergies`, body);
    },
    async safetyCheck(body: Row): Promise<Row[]> {
      const data = (await http.post('/pharmacy/safety-check', body)).data as { warnings?: unknown } | null;
      return listOf(data?.warnings);
    },
    async dashboard(): Promise<Row> {
      const data = (await http.get('/pharmacy/dashboard')).data;
      return data !== null && typeof data === 'object' && !Array.isArray(data) ? (data as Row) : {};
    },
    async operationsList(tab: OperationsTab): Promise<Row[]> {
      return listOf((await http.get(OPERATIONS_LIST_PATHS[tab], { params: { pageSize: 100 } })).data);
    },
    async post(path: string, body: Row): Promise<void> {
      await http.post(path, body);
    },
  };
}

export type PharmacyApi = ReturnType<typeof createPharmacyApi>;
