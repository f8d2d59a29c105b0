import { RETAIL_INDUSTRY_CODE } from '../../boot/industryConfigs';

// What differs between the industry applications' set-up wizards: the industries a new tenant may
// choose, and the names of the four roles.

export interface IndustryChoice {
  code: number;
  label: string;
}

// Role 1 owner, 2 manager, 3 cashier, 4 staff.
export type RoleRow = readonly [string, string, string, string];

export interface WizardChoices {
  industries: readonly IndustryChoice[];
  // By industry code; an industry without a row uses the retail row.
  roleRows: Readonly<Record<number, RoleRow>>;
  // When set, every industry uses this row.
  fixedRoleRow?: RoleRow;
}

const RESTAURANT = 4;
const HOSPITAL = 7;

// Every industry, in code order: the union of what the industry applications offer, so a fresh
// till (which always opens the retail application) can set up any of them and hand over to it.
const ALL_CHOICES: readonly IndustryChoice[] = [
  { code: 1, label: 'Retail' },
  { code: 2, label: 'Pharmacy' },
  { code: 3, label: 'Salon / Spa / Clinic' },
  { code: RESTAURANT, label: 'Restaurant / Cafe' },
  { code: 5, label: 'Hotel' },
  { code: 6, label: 'General Invoicing' },
  { code: HOSPITAL, label: 'Hospital' },
];

const HOSPITAL_CHOICES: readonly IndustryChoice[] = [{ code: HOSPITAL, label: 'Hospital' }];

const RESTAURANT_ROLE_ROW: RoleRow = ['Owner', 'Restaurant Manager', 'Server', 'Kitchen / Bar Staff'];
const HOSPITAL_ROLE_ROW: RoleRow = ['Owner', 'Hospital Administrator', 'Billing Clerk', 'Clinical Staff'];

const ROLE_ROWS: Readonly<Record<number, RoleRow>> = {
  1: ['Owner', 'Manager', 'Cashier', 'Staff'],
  2: ['Owner', 'Pharmacist (Manager)', 'Dispenser', 'Pharmacy Assistant'],
  3: ['Owner', 'Salon Manager', 'Receptionist', 'Stylist / Therapist'],
  [RESTAURANT]: RESTAURANT_ROLE_ROW,
  5: ['Owner', 'Hotel Manager', 'Front Desk Agent', 'Hotel Staff'],
  6: ['Owner', 'Account Manager', 'Billing Specialist', 'Staff'],
  [HOSPITAL]: HOSPITAL_ROLE_ROW,
};

// The running application decides: the hospital's own wizard sets up a hospital only; every
// other application's (the retail one on a fresh till among them) offers every industry with
// its own role names.
export function wizardChoicesFor(appCode: number): WizardChoices {
  if (appCode === HOSPITAL) return { industries: HOSPITAL_CHOICES, roleRows: ROLE_ROWS, fixedRoleRow: HOSPITAL_ROLE_ROW };
  return { industries: ALL_CHOICES, roleRows: ROLE_ROWS };
}

export const ROLE_CODES = [1, 2, 3, 4] as const;

export function roleName(choices: WizardChoices, industry: unknown, role: unknown): string {
  const row =
    choices.fixedRoleRow ?? choices.roleRows[Number(industry)] ?? choices.roleRows[RETAIL_INDUSTRY_CODE];
  const code = Number(role);
  return Number.isInteger(code) && code >= 1 && code <= 4 ? row[code - 1] : `Role ${String(role)}`;
}
