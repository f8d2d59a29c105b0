import type { SettingsApi } from '../api/resources/settings';
import { taxPolicyFromSettings, type TaxPolicy } from './taxPolicy';

// The cart's tax policy comes with the register's settings. A back-office screen that prices
// products reads them once per page for its register, unless a read for it already did; a
// failed read leaves the policy as it is and is tried again on the next visit.

const readFor = new Set<string>();

export function noteTaxPolicyRead(registerId: string): void {
  if (registerId !== '') readFor.add(registerId);
}

// Tests start from a fresh page.
export function forgetTaxPolicyReads(): void {
  readFor.clear();
}

export async function ensureRegisterTaxPolicy(
  settings: SettingsApi,
  registerId: string,
  apply: (policy: TaxPolicy) => void,
): Promise<void> {
  if (registerId === '' || readFor.has(registerId)) return;
  readFor.add(registerId);
  try {
    const answer = await settings.forRegister(registerId);
    apply(taxPolicyFromSettings(answer.tax));
  } catch {
    readFor.delete(registerId);
  }
}
