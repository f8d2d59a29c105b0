export const TAX_MODES = ['per_product', 'universal_override', 'universal_fallback', 'universal_exempt'] as const;
export type TaxMode = (typeof TAX_MODES)[number];

export interface TaxPolicy {
  // Any other text behaves as "per_product".
  mode: TaxMode | (string & {});
  universalRate: number;
}

export const DEFAULT_TAX_POLICY: TaxPolicy = { mode: 'per_product', universalRate: 0 };

function rateOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// The rate a line is taxed at, as a fraction, from the product's own rate (null when the product
// has none) and the policy.
export function effectiveTaxRate(policy: TaxPolicy, productTaxRate: number | null | undefined): number {
  const product = rateOrNull(productTaxRate);
  const universal = rateOrNull(policy.universalRate);
  const u = universal !== null && universal > 0 ? universal : 0;
  switch (policy.mode) {
    case 'universal_override':
      return u;
    case 'universal_fallback':
      return product ?? u;
    case 'universal_exempt':
      return product === 0 ? 0 : u;
    default:
      return product ?? 0;
  }
}

// The tax column of a line: one decimal at most, "17%", "17.5%".
export function taxColumnText(rate: unknown): string {
  const value = typeof rate === 'number' && Number.isFinite(rate) ? rate : 0;
  return `${Math.round(value * 1000) / 10}%`;
}

// The policy as the register settings carry it; anything unreadable leaves the default.
export function taxPolicyFromSettings(tax: unknown): TaxPolicy {
  if (tax === null || typeof tax !== 'object') return { ...DEFAULT_TAX_POLICY };
  const record = tax as Record<string, unknown>;
  const mode = typeof record.mode === 'string' && record.mode !== '' ? record.mode : DEFAULT_TAX_POLICY.mode;
  const rate = rateOrNull(record.universalRate);
  return { mode, universalRate: rate ?? 0 };
}
