import type {
  BindBody,
  DraftStaffBody,
  DraftView,
  Enrolment,
  OnboardingStatus,
} from '../api/resources/onboarding';

// The set-up wizard's rules, kept apart from its screens so that each can be checked on its own.

export type WizardMode = 'pick' | 'connect' | 'create' | 'publish' | 'done';

export const MODE_TEXTS: Readonly<Record<WizardMode, { title: string; subtitle: string }>> = {
  pick: { title: 'Set up this register', subtitle: 'Choose how to get started.' },
  connect: { title: 'Connect to cloud tenant', subtitle: 'Link this register to an existing business.' },
  create: { title: 'Create new tenant', subtitle: 'Set up a business on this register.' },
  publish: { title: 'Create local tenant', subtitle: 'Review and finish setup.' },
  done: { title: 'Ready to go', subtitle: 'This register is configured.' },
};

export function startMode(state: unknown): WizardMode {
  if (state === 'Bound') return 'done';
  if (state === 'LocalDraft' || state === 'Failed') return 'publish';
  return 'pick';
}

// A stored draft or a bound till already has its owner, so the owner step may stay empty.
export function ownerOptionalFor(state: unknown): boolean {
  return state === 'LocalDraft' || state === 'Bound';
}

// ---- Tenant ID suggestion ----

export function loadMonth(loadedAt: Date): string {
  return `${String(loadedAt.getMonth() + 1).padStart(2, '0')}-${loadedAt.getFullYear()}`;
}

export function suggestTenantId(businessName: string, loadedAt: Date): string {
  const words = businessName
    .replace(/[^A-Za-z0-9\s]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  if (words === '') return '';
  const parts = words.split(' ');
  const stem =
    parts.length >= 2
      ? parts
          .map((word) => word[0].toUpperCase())
          .join('')
          .slice(0, 8)
      : parts[0].slice(0, 4).toUpperCase();
  return `${stem}-${loadMonth(loadedAt)}`;
}

// ---- Industries and revenue authorities ----

const BUSINESS_TYPES: Readonly<Record<number, string>> = {
  1: 'Retail',
  2: 'Pharmacy',
  3: 'Salon',
  4: 'Restaurant',
  5: 'Hotel',
  6: 'Invoicing',
  7: 'Hospital',
};

export function businessTypeOf(industry: unknown): string {
  return BUSINESS_TYPES[Number(industry)] ?? 'Retail';
}

export interface RevenueAuthority {
  value: number;
  label: string;
  fullName: string;
}

export const REVENUE_AUTHORITIES: readonly RevenueAuthority[] = [
  { value: 1, label: 'FBR', fullName: 'Federal Board of Revenue' },
  { value: 2, label: 'BRA', fullName: 'Balochistan Revenue Authority' },
  { value: 3, label: 'SRB', fullName: 'Sindh Revenue Board' },
  { value: 4, label: 'KPRA', fullName: 'Khyber Pakhtunkhwa Revenue Authority' },
  { value: 5, label: 'PRA', fullName: 'Punjab Revenue Authority' },
];

export function authorityOf(value: unknown): RevenueAuthority {
  return REVENUE_AUTHORITIES.find((authority) => authority.value === Number(value)) ?? REVENUE_AUTHORITIES[0];
}

// ---- Create road ----

export interface CreateFields {
  businessName: string;
  tenantId: string;
  industry: number;
  revenueAuthority: number;
  storeName: string;
  storeCity: string;
  storeAddress: string;
  storePhone: string;
  registerName: string;
  serialNumber: string;
  isPrimaryInventory: boolean;
  ownerFullName: string;
  ownerEmail: string;
  password: string;
  confirmPassword: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const positive = (value: unknown, fallback: number) => {
  const number = Number(value);
  return value !== null && value !== undefined && Number.isFinite(number) && number > 0 ? number : fallback;
};

export function createFieldsFrom(status: OnboardingStatus | null): CreateFields {
  return {
    businessName: text(status?.displayName),
    tenantId: text(status?.tenantId),
    industry: positive(status?.industry, 1),
    revenueAuthority: positive(status?.revenueAuthority, 1),
    storeName: text(status?.storeName),
    storeCity: text(status?.storeCity),
    storeAddress: text(status?.storeAddress),
    storePhone: text(status?.storePhone),
    registerName: text(status?.terminalDisplayName) || 'Register 1',
    serialNumber: text(status?.terminalSerialHint),
    isPrimaryInventory: typeof status?.isPrimaryInventory === 'boolean' ? status.isPrimaryInventory : true,
    ownerFullName: '',
    ownerEmail: '',
    password: '',
    confirmPassword: '',
  };
}

const blank = (value: string) => value.trim() === '';
const validEmail = (value: string) => !blank(value) && value.includes('@');

function ownerFieldsEmpty(fields: CreateFields): boolean {
  return [fields.ownerFullName, fields.ownerEmail, fields.password, fields.confirmPassword].every((v) => v === '');
}

// The first failure of a step, or null when the step may be left.
export function createStepError(step: number, fields: CreateFields, ownerOptional: boolean): string | null {
  if (step === 0) {
    if (blank(fields.businessName)) return 'Business name is required.';
    if (blank(fields.tenantId)) return 'Tenant ID is required.';
    return null;
  }
  if (step === 1) {
    if (blank(fields.storeName)) return 'Store name is required.';
    if (blank(fields.registerName)) return 'Register name is required.';
    return null;
  }
  if (ownerOptional && ownerFieldsEmpty(fields)) return null;
  if (blank(fields.ownerFullName) || !validEmail(fields.ownerEmail)) return 'Owner name and a valid email are required.';
  if (fields.password.length < 8) return 'Password must be at least 8 characters.';
  if (fields.password !== fields.confirmPassword) return 'Passwords do not match.';
  return null;
}

const orNull = (value: string) => (value.trim() === '' ? null : value.trim());

// The body of a new tenant, its members in the order the till documents them.
export function createPublishBody(fields: CreateFields, moduleKeys: readonly string[]): Record<string, unknown> {
  return {
    tenantId: fields.tenantId.trim(),
    displayName: fields.businessName.trim(),
    industry: fields.industry,
    businessType: businessTypeOf(fields.industry),
    revenueAuthority: fields.revenueAuthority,
    storeName: fields.storeName.trim(),
    storeCity: orNull(fields.storeCity),
    storeAddress: orNull(fields.storeAddress),
    storePhone: orNull(fields.storePhone),
    terminalDisplayName: fields.registerName.trim(),
    terminalSerialHint: orNull(fields.serialNumber),
    isPrimaryInventory: fields.isPrimaryInventory,
    ownerFullName: fields.ownerFullName.trim(),
    ownerEmail: fields.ownerEmail.trim(),
    ownerPassword: fields.password,
    moduleKeys: [...moduleKeys],
  };
}

// ---- Connect road ----

// Twelve characters once the grouping (spaces and hyphens) is taken out.
export function setupCodeReady(code: string): boolean {
  return code.replace(/[\s-]/g, '').length === 12;
}

export interface ConnectChoice {
  storeId: string | null;
  registerId: string | null;
  newRegister: boolean;
  registerName: string;
  serialNumber: string;
  isPrimaryInventory: boolean;
  addUser: boolean;
  userFullName: string;
  userEmail: string;
  userRole: number;
  userPassword: string;
}

// The binding the enrolment suggests: a register only within the suggested store.
export function preselection(enrolment: Enrolment): { storeId: string | null; registerId: string | null } {
  const storeId = enrolment.binding?.storeId ?? null;
  const store = storeId ? (enrolment.stores ?? []).find((entry) => entry.id === storeId) : undefined;
  if (!store) return { storeId: null, registerId: null };
  const registerId = enrolment.binding?.registerId ?? null;
  const registers = enrolment.terminalsByStoreId?.[store.id] ?? [];
  return { storeId: store.id, registerId: registerId && registers.some((r) => r.id === registerId) ? registerId : null };
}

export function locationReady(choice: ConnectChoice): boolean {
  if (!choice.storeId) return false;
  return choice.newRegister ? !blank(choice.registerName) : choice.registerId !== null;
}

function newUserComplete(choice: ConnectChoice): boolean {
  return choice.addUser && !blank(choice.userFullName) && !blank(choice.userEmail) && !blank(choice.userPassword);
}

export function connectBlocked(choice: ConnectChoice): boolean {
  if (choice.newRegister && blank(choice.registerName)) return true;
  return choice.addUser && !newUserComplete(choice);
}

export function bindBody(enrolment: Enrolment, choice: ConnectChoice): BindBody {
  const fresh = choice.newRegister;
  return {
    tenantId: enrolment.tenant.tenantId,
    storeId: choice.storeId ?? '',
    registerId: fresh ? null : choice.registerId,
    registerDisplayName: fresh ? choice.registerName.trim() : null,
    registerSerialHint: fresh ? orNull(choice.serialNumber) : null,
    isPrimaryInventory: fresh ? choice.isPrimaryInventory : null,
    governanceApiUrl: null,
    newUser: newUserComplete(choice)
      ? {
          fullName: choice.userFullName,
          email: choice.userEmail.trim(),
          role: choice.userRole,
          password: choice.userPassword,
        }
      : null,
  };
}

export interface ImportCounts {
  stores: number;
  registers: number;
  users: number;
}

export function bindCounts(enrolment: Enrolment, choice: ConnectChoice): ImportCounts {
  const stores = enrolment.stores ?? [];
  const registers = stores.reduce((sum, store) => sum + (enrolment.terminalsByStoreId?.[store.id]?.length ?? 0), 0);
  const users = choice.storeId ? (enrolment.staffByStoreId?.[choice.storeId]?.length ?? 0) : 0;
  return {
    stores: stores.length,
    registers: registers + (choice.newRegister ? 1 : 0),
    users: users + (newUserComplete(choice) ? 1 : 0),
  };
}

// ---- Publish review ----

// Null when the draft holds nothing to count; a draft of users alone still becomes one store and
// one register, so neither shows as 0.
export function reviewCounts(draft: DraftView | null): ImportCounts | null {
  const stores = draft?.stores ?? [];
  const registers = stores.reduce((sum, store) => sum + (store.terminals?.length ?? 0), 0);
  const users = stores.reduce((sum, store) => sum + (store.staff?.length ?? 0), 0);
  if (stores.length === 0 && registers === 0 && users === 0) return null;
  return { stores: Math.max(stores.length, 1), registers: Math.max(registers, 1), users };
}

export interface AddUserFields {
  fullName: string;
  dateOfBirth: string;
  gender: string;
  email: string;
  address: string;
  role: number;
  shiftTiming: string;
  password: string;
}

export function emptyAddUser(): AddUserFields {
  return { fullName: '', dateOfBirth: '', gender: '', email: '', address: '', role: 3, shiftTiming: '', password: '' };
}

export function addUserError(fields: AddUserFields): string | null {
  if (blank(fields.fullName) || !validEmail(fields.email)) return 'User full name and a valid email are required.';
  if (fields.password.length < 8) return 'Password must be at least 8 characters.';
  return null;
}

export function addUserBody(fields: AddUserFields): DraftStaffBody {
  return {
    fullName: fields.fullName.trim(),
    dateOfBirth: orNull(fields.dateOfBirth),
    gender: orNull(fields.gender),
    email: fields.email.trim(),
    address: orNull(fields.address),
    role: Number(fields.role),
    shiftTiming: orNull(fields.shiftTiming),
    password: fields.password,
  };
}

// ---- Pick panel ----

export const DEFAULT_MISSING_ENV = 'CLOUDFLARE_ACCOUNT_ID, CLOUDFLARE_API_TOKEN';
export const DEFAULT_ENV_PATH = 'src/industry/Retail/pos.desktop/src-webshell/.env';
const EMBEDDED_ENV = 'embedded .env';

// The names and the file to set for connecting to the cloud, or null when there is nothing to say.
export function cloudSetupNote(status: OnboardingStatus | null): { names: string; path: string } | null {
  if (!status || status.cloudConfigured) return null;
  const hint = status.governanceConfig?.envPathHint;
  if (hint === EMBEDDED_ENV) return null;
  const missing = (status.governanceConfig?.missingEnv ?? []).filter((name) => typeof name === 'string' && name !== '');
  return {
    names: missing.length > 0 ? missing.join(', ') : DEFAULT_MISSING_ENV,
    path: typeof hint === 'string' && hint !== '' ? hint : DEFAULT_ENV_PATH,
  };
}
