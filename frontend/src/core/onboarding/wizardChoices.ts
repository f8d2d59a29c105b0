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

const RETAIL_TYPE_CHOICES: readonly IndustryChoice[] = [
  { code: 1, label: 'Retail' },
  { code: 2, label: 'Pharmacy' },
  { code: 3, label: 'Salon / Spa / Clinic' },
  { code: 5, label: 'Hotel' },
  { code: 6, label: 'General Invoicing' },
];

const RESTAURANT_CHOICES: readonly IndustryChoice[] = [
  ...RETAIL_TYPE_CHOICES.slice(0, 3),
  { code: 4, label: 'Restaurant / Cafe' },
  ...RETAIL_TYPE_CHOICES.slice(3),
];

const HOSPITAL_CHOICES: readonly IndustryChoice[] = [{ code: 7, label: 'Hospital' }];

const ROLE_ROWS: Readonly<Record<number, RoleRow>> = {
  1: ['Owner', 'Manager', 'Cashier', 'Staff'],
  2: ['Owner', 'Pharmacist (Manager)', 'Dispenser', 'Pharmacy Assistant'],
  3: ['Owner', 'Salon Manager', 'Receptionist', 'Stylist / Therapist'],
  5: ['Owner', 'Hotel Manager', 'Front Desk Agent', 'Hotel Staff'],
  6: ['Owner', 'Account Manager', 'Billing Specialist', 'Staff'],
};

const RESTAURANT_ROLE_ROW: RoleRow = ['Owner', 'Restaurant Manager', 'Server', 'Kitchen / Bar Staff'];
const HOSPITAL_ROLE_ROW: RoleRow = ['Owner', 'Hospital Administrator', 'Billing Clerk', 'Clinical Staff'];

// The running application decides; every first onboarding runs in the retail application.
export function wizardChoicesFor(appCode: number): WizardChoices {
  if (appCode === HOSPITAL) return { industries: HOSPITAL_CHOICES, roleRows: ROLE_ROWS, fixedRoleRow: HOSPITAL_ROLE_ROW };
  if (appCode === RESTAURANT) {
    return { industries: RESTAURANT_CHOICES, roleRows: { ...ROLE_ROWS, [RESTAURANT]: RESTAURANT_ROLE_ROW } };
  }
  return { industries: RETAIL_TYPE_CHOICES, roleRows: ROLE_ROWS };
}

export const ROLE_CODES = [1, 2, 3, 4] as const;

export function roleName(choices: WizardChoices, industry: unknown, role: unknown): string {
  const row =
    choices.fixedRoleRow ?? choices.roleRows[Number(industry)] ?? choices.roleRows[RETAIL_INDUSTRY_CODE];
  const code = Number(role);
  return Number.isInteger(code) && code >= 1 && code <= 4 ? row[code - 1] : `Role ${String(role)}`;
}
