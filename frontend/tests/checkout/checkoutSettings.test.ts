import { describe, expect, it, vi } from 'vitest';
import {
  checkoutSettingsFrom,
  CheckoutSettingsStore,
  DEFAULT_CHECKOUT_SETTINGS,
} from '../../src/core/checkout/checkoutSettings.svelte';
import { catalogRatioBounds, cartRatioBounds, clampRatio, ratioForKey, ratioRange, readRatio } from '../../src/core/checkout/panelRatio';

describe('register settings read by the checkout', () => {
  it('takes what the register says and keeps only the known roll widths', () => {
    const answer = {
      defaultCurrency: 'USD',
      hardware: { printerPaperWidth: 58, printerAutoPrintReceipt: true, barcodeMinLength: 6, barcodeMaxKeyDelay: 30 },
      payments: { requireCardLast4: false, skipPaymentConfirmation: true },
      pricing: { allowPriceOverride: true },
      fbr: { enabled: true, posId: 'P1', posFeeAmount: 1 },
    };
    expect(checkoutSettingsFrom(answer)).toEqual({
      paperWidth: 58,
      autoPrintReceipt: true,
      requireCardLast4: false,
      skipPaymentConfirmation: true,
      allowPriceOverride: true,
      fbr: answer.fbr,
      barcodeMinLength: 6,
      barcodeMaxKeyDelay: 30,
      currency: 'USD',
    });
    for (const width of [57, 76, '58', null]) {
      expect(checkoutSettingsFrom({ hardware: { printerPaperWidth: width } }).paperWidth).toBe(80);
    }
    expect(checkoutSettingsFrom({})).toEqual(DEFAULT_CHECKOUT_SETTINGS);
  });

  it('sets the tax policy on the cart, and falls back to the defaults with one notice on failure', async () => {
    const applyTaxPolicy = vi.fn();
    const notify = vi.fn();
    let fail = false;
    const forRegister = vi.fn(async () => {
      if (fail) throw new Error('Network Error');
      return { hardware: { printerPaperWidth: 72 }, tax: { mode: 'universal_override', universalRate: 0.17 } };
    });
    const store = new CheckoutSettingsStore({ api: { forRegister }, applyTaxPolicy, notify });
    await store.load('reg-1');
    expect(forRegister).toHaveBeenCalledWith('reg-1', expect.any(AbortSignal));
    expect(store.settings.paperWidth).toBe(72);
    expect(applyTaxPolicy).toHaveBeenCalledWith({ mode: 'universal_override', universalRate: 0.17 });

    fail = true;
    await store.load('reg-2');
    expect(store.settings).toEqual(DEFAULT_CHECKOUT_SETTINGS);
    expect(notify).toHaveBeenCalledTimes(1);
    expect(notify.mock.calls[0][0]).toMatchObject({
      id: 'checkout-settings-load-failed-reg-2',
      title: 'Checkout settings did not load',
      severity: 'warning',
      category: 'system',
    });

    // Without a register: the defaults, no request, no notice.
    await store.load('');
    expect(forRegister).toHaveBeenCalledTimes(2);
    expect(notify).toHaveBeenCalledTimes(1);
  });

  it('raises no notice for a read cancelled by leaving the screen', async () => {
    const notify = vi.fn();
    const forRegister = (_id: string, signal?: AbortSignal) =>
      new Promise<Record<string, unknown>>((_resolve, reject) => signal?.addEventListener('abort', () => reject(new Error('canceled'))));
    const store = new CheckoutSettingsStore({ api: { forRegister }, applyTaxPolicy: vi.fn(), notify });
    const pending = store.load('reg-1');
    store.dispose();
    await pending;
    expect(notify).not.toHaveBeenCalled();
  });
});

describe('panel ratios', () => {
  it.each([
    ['retail catalog at 1240 px', catalogRatioBounds('retail'), 1240, [560 / 1240, (1240 - 528) / 1240]],
    ['retail catalog at 2400 px', catalogRatioBounds('retail'), 2400, [560 / 2400, 0.62]],
    ['retail catalog on a narrow window', catalogRatioBounds('retail'), 900, [0.5, 0.5]],
    ['retail catalog, width unknown', catalogRatioBounds('retail'), 0, [0.3, 0.62]],
    ['pharmacy catalog at 1600 px', catalogRatioBounds('pharmacy'), 1600, [440 / 1600, 0.55]],
    ['pharmacy catalog, width unknown', catalogRatioBounds('pharmacy'), 0, [0.25, 0.55]],
    ['cart at 700 px', cartRatioBounds('retail'), 700, [260 / 700, (700 - 268) / 700]],
    ['cart, width unknown', cartRatioBounds('retail'), 0, [0.2, 0.8]],
  ])('%s', (_name, bounds, width, range) => {
    const [lower, upper] = ratioRange(bounds, width);
    expect(lower).toBeCloseTo(range[0], 10);
    expect(upper).toBeCloseTo(range[1], 10);
  });

  it('moves by 0.015, 0.05 with Shift, and goes to the bounds with Home and End', () => {
    const bounds = catalogRatioBounds('retail');
    expect(ratioForKey(bounds, 1240, 0.52, 'ArrowRight', false)).toBeCloseTo(0.535, 10);
    expect(ratioForKey(bounds, 1240, 0.52, 'ArrowLeft', true)).toBeCloseTo(0.47, 10);
    expect(ratioForKey(bounds, 1240, 0.52, 'Home', false)).toBeCloseTo(560 / 1240, 10);
    expect(ratioForKey(bounds, 1240, 0.57, 'ArrowRight', true)).toBeCloseTo((1240 - 528) / 1240, 10);
    expect(ratioForKey(bounds, 1240, 0.52, 'Enter', false)).toBeNull();
    expect(clampRatio(bounds, 1240, 0.9)).toBeCloseTo((1240 - 528) / 1240, 10);
    expect([cartRatioBounds('retail').initial, cartRatioBounds('pharmacy').initial, bounds.initial]).toEqual([0.56, 0.64, 0.52]);
  });

  it('restores only a stored share strictly between 0 and 1', () => {
    for (const [text, value] of [['0.4', 0.4], ['0', null], ['1', null], ['abc', null], ['', null]] as const) {
      window.localStorage.setItem('retail.checkout.catalog-width-ratio', text);
      expect(readRatio('retail.checkout.catalog-width-ratio')).toBe(value);
    }
  });
});
