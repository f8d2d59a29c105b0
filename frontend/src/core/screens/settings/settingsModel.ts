// The settings object of one register: its defaults, how an answer is read into it, and the
// number rules of its fields.

export type Settings = Record<string, unknown> & {
  registerId: string;
  locationId: string;
  revenueAuthority: number;
  defaultCurrency: string;
  enableLoyaltyProgram: boolean;
  branding: Record<string, unknown>;
  restaurant: Record<string, unknown>;
  hardware: Record<string, unknown>;
  fbr: Record<string, unknown>;
  payments: Record<string, unknown>;
  tax: Record<string, unknown>;
  session: Record<string, unknown>;
  pricing: Record<string, unknown>;
};

export type SectionName = 'branding' | 'restaurant' | 'hardware' | 'fbr' | 'payments' | 'tax' | 'session' | 'pricing';

export const SECRET_MASK = '********';
export const FBR_SANDBOX_URL = 'https://esp.fbr.gov.pk:8244/FBR/v1/api/Live/PostData';
export const FBR_PRODUCTION_URL = 'https://gw.fbr.gov.pk/imsp/v1/api/Live/PostData';

export const SECTION_DEFAULTS: Readonly<Record<SectionName, Readonly<Record<string, unknown>>>> = {
  branding: { receiptLogoDataUrl: '', receiptHeaderText: '', receiptFooterText: '' },
  restaurant: { defaultOrderType: 2, serviceChargeAmount: 0, deliveryChargeAmount: 0, menuTileShowPriceWithTax: true },
  hardware: {
    printerConnectionType: 'USB',
    printerPort: 'COM3',
    printerIpAddress: '',
    printerPort_Value: 9100,
    printerPaperWidth: 80,
    printerDpi: 203,
    printerPrintDensity: 0,
    printerImageMode: 'sharp',
    printerAutoPrintReceipt: false,
    drawerPin: 2,
    barcodeMinLength: 4,
    barcodeMaxKeyDelay: 50,
  },
  fbr: {
    enabled: false,
    mode: 'LocalIms',
    posId: '',
    localBaseUrl: 'http://localhost:8524',
    localInvoicePath: '/api/IMSFiscal/GetInvoiceNumberByModel',
    localHealthPath: '/api/IMSFiscal/Get',
    cloudSandboxUrl: FBR_SANDBOX_URL,
    cloudProductionUrl: FBR_PRODUCTION_URL,
    cloudUseSandbox: true,
    cloudToken: '',
    posFeeAmount: 1,
    timeoutSeconds: 4,
    maxAttempts: 12,
    retryDelayMinutes: 5,
  },
  payments: {
    enableSimulatedGateways: true,
    enableStripe: true,
    enableJazzCash: true,
    enableEasyPaisa: true,
    simulateFailures: false,
    requireCardLast4: true,
    skipPaymentConfirmation: false,
  },
  tax: { mode: 'per_product', universalRate: 0 },
  session: { requireOpenSession: true, closeVarianceThreshold: 500 },
  pricing: { allowPriceOverride: false, useLastUsedPrice: false },
};

const SECTIONS = Object.keys(SECTION_DEFAULTS) as SectionName[];

export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function defaultSettings(registerId = ''): Settings {
  const settings: Record<string, unknown> = {
    registerId,
    locationId: '',
    revenueAuthority: 1,
    defaultCurrency: 'PKR',
    enableLoyaltyProgram: true,
  };
  for (const section of SECTIONS) settings[section] = { ...SECTION_DEFAULTS[section] };
  return settings as Settings;
}

// A section of `value` laid over its defaults.
export function completeSection(section: SectionName, value: unknown): Record<string, unknown> {
  return { ...SECTION_DEFAULTS[section], ...(isRecord(value) ? value : {}) };
}

const PAPER_WIDTHS = [58, 72, 80];

export function clampDensity(value: unknown): number {
  const number = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(number)) return 0;
  return Math.min(15, Math.max(0, Math.trunc(number)));
}

export function normaliseHardware(value: unknown): Record<string, unknown> {
  const hardware = completeSection('hardware', value);
  return {
    ...hardware,
    printerPaperWidth: PAPER_WIDTHS.includes(hardware.printerPaperWidth as number) ? hardware.printerPaperWidth : 80,
    printerDpi: hardware.printerDpi === 300 ? 300 : 203,
    printerPrintDensity: clampDensity(hardware.printerPrintDensity),
    printerImageMode: hardware.printerImageMode === 'dithered' ? 'dithered' : 'sharp',
    printerAutoPrintReceipt: Boolean(hardware.printerAutoPrintReceipt),
  };
}

// The answer over the defaults: only fields of the right kind are taken, each section is merged
// over its own defaults.
export function normaliseSettings(answer: unknown): Settings {
  const data = isRecord(answer) ? answer : {};
  const settings = defaultSettings();
  for (const field of ['registerId', 'locationId', 'defaultCurrency', 'enableLoyaltyProgram'] as const) {
    if (data[field] !== undefined && data[field] !== null) (settings as Record<string, unknown>)[field] = data[field];
  }
  if (finite(data.revenueAuthority)) settings.revenueAuthority = data.revenueAuthority;
  for (const section of SECTIONS) settings[section] = completeSection(section, data[section]);
  settings.fbr.mode = settings.fbr.mode === 'Cloud' ? 'Cloud' : 'LocalIms';
  settings.hardware = normaliseHardware(data.hardware);
  return settings;
}

// The copy kept in local storage: a typed fiscal token never lands there in clear.
export function cacheCopy(settings: Settings): Settings {
  const token = settings.fbr?.cloudToken;
  if (typeof token !== 'string' || token === '' || token === SECRET_MASK) return settings;
  return { ...settings, fbr: { ...settings.fbr, cloudToken: SECRET_MASK } };
}

// A percentage typed for the universal rate, as the fraction stored: clamped to 0..100, a
// non-number as 0.
export function rateFromPercent(entry: unknown): number {
  const number = typeof entry === 'number' ? entry : Number(entry);
  const percent = Number.isFinite(number) ? Math.min(100, Math.max(0, number)) : 0;
  return Math.round(percent * 100) / 10000;
}

export function percentOfRate(rate: unknown): number {
  return finite(rate) ? Math.round(rate * 100 * 100) / 100 : 0;
}

// A number field's entry: the typed number, an empty (or unreadable) entry as 0.
export function numberEntry(text: string): number {
  const number = Number(text);
  return text.trim() === '' || !Number.isFinite(number) ? 0 : number;
}

export interface AuthorityDetails {
  label: string;
  middleware: string;
  style: 'pral-ims' | 'kpra-rims';
}

const AUTHORITIES: Readonly<Record<number, AuthorityDetails>> = {
  1: { label: 'FBR', middleware: 'FBR IMS fiscal component (SDC)', style: 'pral-ims' },
  2: { label: 'BRA', middleware: 'BRA software fiscal device (PRAL IMS)', style: 'pral-ims' },
  3: { label: 'SRB', middleware: 'SRB POS integrated software (SDC)', style: 'pral-ims' },
  4: { label: 'KPRA', middleware: 'KPRA RIMS Windows utility (optional)', style: 'kpra-rims' },
  5: { label: 'PRA', middleware: 'PRA software fiscal device (e-IMS)', style: 'pral-ims' },
};

export function authorityDetails(value: unknown): AuthorityDetails {
  return AUTHORITIES[value as number] ?? AUTHORITIES[1];
}

export function tokenFieldLabel(details: AuthorityDetails): string {
  return details.style === 'kpra-rims' ? 'API key (cloud / direct RIMS)' : 'Bearer token (cloud mode)';
}

export const TAX_MODE_OPTIONS = [
  { value: 'per_product', label: 'Per product — each item uses its own tax rate',
    explanation: 'Receipts show each item’s rate against its line, and the footer shows the sales tax amount only.' },
  { value: 'universal_override', label: 'Universal — one rate for every item',
    explanation: 'Every item is taxed at the universal rate. Item rates in the catalogue are kept but ignored while this mode is active.' },
  { value: 'universal_fallback', label: 'Universal fallback — item rate if set, otherwise the universal rate',
    explanation: 'An item with its own rate keeps it. Items with no rate set use the universal rate. An item explicitly set to 0% stays zero-rated.' },
  { value: 'universal_exempt', label: 'Universal with exemptions — one rate except zero-rated items',
    explanation: 'Every item is taxed at the universal rate except items explicitly set to 0% in the catalogue, which stay zero-rated.' },
] as const;

export const LOGO_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
export const LOGO_MAX_BYTES = 512 * 1024;

// What is wrong with a chosen logo file, or null when it may be read.
export function logoFileProblem(file: { type: string; size: number }): string | null {
  if (!LOGO_TYPES.includes(file.type)) return 'Choose a PNG, JPEG, or WebP image.';
  if (file.size > LOGO_MAX_BYTES) return 'Logo images must be 512 KB or smaller.';
  return null;
}
