import type { PharmacyApi, Row } from './pharmacyApi';
import { commaList, trimmedOrNull } from './pharmacyRules';
import { ProfileGate } from './profileGate.svelte';
import type { ScreenStatus } from './screenStatus.svelte';

export const SEVERITIES: ReadonlyArray<[string, string]> = [
  ['unknown', 'Unknown'],
  ['low', 'Low'],
  ['medium', 'Medium'],
  ['high', 'High'],
  ['critical', 'Critical'],
];

// A customer's prescription history.
export class PrescriptionsState {
  customerId = $state('');
  rows = $state.raw<Row[]>([]);
  readonly api: PharmacyApi;
  readonly status: ScreenStatus;

  constructor(api: PharmacyApi, status: ScreenStatus) {
    this.api = api;
    this.status = status;
  }

  async search(): Promise<void> {
    const id = this.customerId.trim();
    if (id === '') {
      this.rows = [];
      return;
    }
    const rows = await this.status.run('Failed to load prescriptions', () => this.api.prescriptions(id));
    if (rows) this.rows = rows;
  }
}

// The patient safety profile, its allergies and the interaction check.
export class SafetyState {
  customerId = $state('');
  medicalRecordNo = $state('');
  activeMedications = $state('');
  isPregnant = $state(false);
  allergies = $state.raw<Row[]>([]);
  allergen = $state('');
  severity = $state('unknown');
  productIds = $state('');
  warnings = $state.raw<Row[]>([]);
  readonly gate = new ProfileGate();
  readonly api: PharmacyApi;
  readonly status: ScreenStatus;

  constructor(api: PharmacyApi, status: ScreenStatus) {
    this.api = api;
    this.status = status;
  }

  get canSaveProfile(): boolean {
    return this.gate.canSave(this.customerId);
  }

  async load(): Promise<void> {
    const id = this.customerId.trim();
    if (id === '') {
      this.gate.failed();
      this.medicalRecordNo = '';
      this.activeMedications = '';
      this.isPregnant = false;
      this.allergies = [];
      this.warnings = [];
      return;
    }
    const profile = await this.status.run('Failed to load patient safety profile', () => this.api.safetyProfile(id));
    if (!profile) {
      this.gate.failed();
      return;
    }
    this.medicalRecordNo = profile.medicalRecordNo;
    this.activeMedications = profile.activeMedications;
    this.isPregnant = profile.isPregnant;
    this.allergies = profile.allergies;
    this.gate.loaded(id);
  }

  async saveProfile(): Promise<void> {
    if (!this.canSaveProfile) return;
    const id = this.customerId.trim();
    const body = {
      medicalRecordNo: trimmedOrNull(this.medicalRecordNo),
      activeMedications: commaList(this.activeMedications),
      isPregnant: this.isPregnant,
    };
    const saved = await this.status.run('Failed to save patient safety profile', async () => {
      await this.api.saveProfile(id, body);
      return true;
    });
    if (saved) await this.load();
  }

  async addAllergy(): Promise<void> {
    const id = this.customerId.trim();
    const allergen = this.allergen.trim();
    if (id === '' || allergen === '') return;
    const severity = this.severity;
    const saved = await this.status.run('Failed to add allergy', async () => {
      await this.api.addAllergy(id, { allergen, severity });
      return true;
    });
    if (!saved) return;
    this.allergen = '';
    this.severity = 'unknown';
    await this.load();
  }

  async runCheck(): Promise<void> {
    const productIds = commaList(this.productIds);
    if (productIds.length === 0) return;
    const body = { customerId: trimmedOrNull(this.customerId), productIds };
    const warnings = await this.status.run('Failed to run safety check', () => this.api.safetyCheck(body));
    if (warnings) this.warnings = warnings;
  }
}
