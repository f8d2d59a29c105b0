import type { SettingsApi } from '../api/resources/settings';
import { DEFAULT_CURRENCY } from '../format/money';
import { addNotification, type NewNotification } from '../stores/notifications.svelte';
import type { FeeSettings } from './cartTotals';
import { noteTaxPolicyRead } from './registerTaxPolicy';
import { taxPolicyFromSettings, type TaxPolicy } from './taxPolicy';

// The register settings the checkout works by: read once per register when the screen opens.

export type RollWidth = 58 | 72 | 80;

export interface CheckoutSettings {
  paperWidth: RollWidth;
  autoPrintReceipt: boolean;
  requireCardLast4: boolean;
  skipPaymentConfirmation: boolean;
  allowPriceOverride: boolean;
  // Null: no fee, fiscal reporting off.
  fbr: FeeSettings | null;
  barcodeMinLength: number;
  barcodeMaxKeyDelay: number;
  currency: string;
}

export const DEFAULT_CHECKOUT_SETTINGS: Readonly<CheckoutSettings> = Object.freeze({
  paperWidth: 80,
  autoPrintReceipt: false,
  requireCardLast4: true,
  skipPaymentConfirmation: false,
  allowPriceOverride: false,
  fbr: null,
  barcodeMinLength: 4,
  barcodeMaxKeyDelay: 50,
  currency: DEFAULT_CURRENCY,
});

function section(answer: Record<string, unknown>, name: string): Record<string, unknown> {
  const value = answer[name];
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

function positiveWhole(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : fallback;
}

function rollWidth(value: unknown): RollWidth {
  return value === 58 || value === 72 || value === 80 ? value : 80;
}

export function checkoutSettingsFrom(answer: Record<string, unknown>): CheckoutSettings {
  const hardware = section(answer, 'hardware');
  const payments = section(answer, 'payments');
  const pricing = section(answer, 'pricing');
  const fbr = answer.fbr !== null && typeof answer.fbr === 'object' ? (answer.fbr as FeeSettings) : null;
  const currency =
    typeof answer.defaultCurrency === 'string' && answer.defaultCurrency.trim() !== ''
      ? answer.defaultCurrency.trim()
      : DEFAULT_CURRENCY;
  return {
    paperWidth: rollWidth(hardware.printerPaperWidth),
    autoPrintReceipt: hardware.printerAutoPrintReceipt === true,
    requireCardLast4: flag(payments.requireCardLast4, true),
    skipPaymentConfirmation: payments.skipPaymentConfirmation === true,
    allowPriceOverride: pricing.allowPriceOverride === true,
    fbr,
    barcodeMinLength: positiveWhole(hardware.barcodeMinLength, DEFAULT_CHECKOUT_SETTINGS.barcodeMinLength),
    barcodeMaxKeyDelay: positiveWhole(hardware.barcodeMaxKeyDelay, DEFAULT_CHECKOUT_SETTINGS.barcodeMaxKeyDelay),
    currency,
  };
}

export function settingsFailureNotice(registerId: string): NewNotification {
  return {
    id: `checkout-settings-load-failed-${registerId}`,
    title: 'Checkout settings did not load',
    message:
      'Receipt width, auto-print and the revenue authority fee are using defaults. Check the connection and reopen checkout before taking fiscal sales.',
    severity: 'warning',
    category: 'system',
    actionable: false,
  };
}

export interface CheckoutSettingsDeps {
  api: Pick<SettingsApi, 'forRegister'>;
  // Where the register's tax policy goes (the cart store).
  applyTaxPolicy(policy: TaxPolicy): void;
  notify?(notice: NewNotification): void;
}

// The settings of the register the screen works for; the defaults until they arrive, and after a
// failed read.
export class CheckoutSettingsStore {
  settings = $state.raw<CheckoutSettings>({ ...DEFAULT_CHECKOUT_SETTINGS });
  loadedFor = $state<string | null>(null);
  readonly #deps: CheckoutSettingsDeps;
  #controller: AbortController | null = null;

  constructor(deps: CheckoutSettingsDeps) {
    this.#deps = deps;
  }

  async load(registerId: string): Promise<void> {
    this.#controller?.abort();
    this.#controller = null;
    if (registerId === '') {
      this.settings = { ...DEFAULT_CHECKOUT_SETTINGS };
      this.loadedFor = '';
      return;
    }
    const controller = new AbortController();
    this.#controller = controller;
    try {
      const answer = await this.#deps.api.forRegister(registerId, controller.signal);
      if (controller.signal.aborted) return;
      this.settings = checkoutSettingsFrom(answer);
      this.#deps.applyTaxPolicy(taxPolicyFromSettings(answer.tax));
      noteTaxPolicyRead(registerId);
    } catch {
      // Leaving the screen (or another register) cancelled the read: nothing failed.
      if (controller.signal.aborted) return;
      this.settings = { ...DEFAULT_CHECKOUT_SETTINGS };
      (this.#deps.notify ?? addNotification)(settingsFailureNotice(registerId));
    } finally {
      if (this.#controller === controller) this.#controller = null;
    }
    this.loadedFor = registerId;
  }

  dispose(): void {
    this.#controller?.abort();
    this.#controller = null;
  }
}
