import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BarcodeScanner } from '../../src/core/checkout/barcodeScanner';
import { CartStore } from '../../src/core/checkout/cartStore.svelte';
import { catalogRowFrom, inStock, lowStock } from '../../src/core/checkout/catalogRows';
import { applyQuickAdd, isQuantityEntry, lookUpQuickAdd, parseQuickAdd } from '../../src/core/checkout/quickAdd';
import { lookUpScannedCode } from '../../src/core/checkout/scanLookup';

beforeEach(() => window.localStorage.clear());

describe('quick add', () => {
  it.each([
    ['12*ABC', { quantity: 12, term: 'ABC' }],
    ['5 x 123', { quantity: 5, term: '123' }],
    ['5×SKU1', { quantity: 5, term: 'SKU1' }],
    ['  3X  cola  ', { quantity: 3, term: 'cola' }],
    ['0*ABC', { quantity: 1, term: 'ABC' }],
    ['x5', { quantity: 1, term: 'x5' }],
    ['ABC', { quantity: 1, term: 'ABC' }],
  ])('reads %j as %o', (text, entry) => {
    expect(parseQuickAdd(text)).toEqual(entry);
  });

  const rows = [
    catalogRowFrom({ id: 'empty', name: 'ABC', sku: 'ABC', stockQuantity: 0, price: 1 }),
    catalogRowFrom({ id: 'abc', name: 'Alphabet', sku: 'abc', barcode: '4006381333931', stockQuantity: 5, price: 2 }),
  ];

  it('caps the quantity at the row stock on top of what the line held, skipping rows without stock', () => {
    const cart = new CartStore();
    cart.addItem({ id: 'abc', name: 'Alphabet', price: 2 });
    cart.addItem({ id: 'abc', name: 'Alphabet', price: 2 });
    expect(applyQuickAdd(cart, rows, '12*ABC')).toBe('Added 12 × Alphabet');
    expect(cart.items).toHaveLength(1);
    expect(cart.items[0]).toMatchObject({ productId: 'abc', quantity: 7, lineTotal: 14 });
  });

  it('sells an item the shop keeps no stock of whatever its level reads, and never calls it low', () => {
    const dish = catalogRowFrom({ id: 'karahi', name: 'Karahi', sku: 'KAR', stockQuantity: 0, trackInventory: 0, price: 900 });
    const kept = catalogRowFrom({ id: 'tea', name: 'Tea', sku: 'TEA', stockQuantity: 2, trackInventory: 1, price: 3 });
    expect([dish, kept].map((row) => [row.keepsStock, inStock(row), lowStock(row)])).toEqual([
      [false, true, false],
      [true, true, true],
    ]);
    const cart = new CartStore();
    expect(applyQuickAdd(cart, [dish, kept], '3*KAR')).toBe('Added 3 × Karahi');
    expect(applyQuickAdd(cart, [dish, kept], '3*TEA')).toBe('Added 3 × Tea');
    expect(cart.items.map((line) => [line.productId, line.quantity])).toEqual([['karahi', 3], ['tea', 2]]);
  });

  it('matches the barcode, says "Added <name>" for one unit, and answers null without a row', () => {
    const cart = new CartStore();
    expect(applyQuickAdd(cart, rows, '4006381333931')).toBe('Added Alphabet');
    expect(cart.items[0].quantity).toBe(1);
    expect(applyQuickAdd(cart, rows, '2*nothing')).toBeNull();
    expect(cart.items).toHaveLength(1);
  });

  it('asks the till for a quantity entry not in the loaded rows, by SKU then barcode, and names a code nobody has', async () => {
    expect(['2*EGGS-12', 'EGGS-12', 'x5'].map(isQuantityEntry)).toEqual([true, false, false]);
    const eggs = { id: 'eggs', name: 'Eggs (12)', sku: 'EGGS-12', barcode: '5000000000012', price: 450, stockQuantity: 10 };
    const asked: string[] = [];
    const lookup = {
      bySku: async (code: string) => (asked.push(`sku ${code}`), code === 'EGGS-12' ? eggs : Promise.reject(new Error('404'))),
      byBarcode: async (code: string) => (asked.push(`barcode ${code}`), code === eggs.barcode ? eggs : Promise.reject(new Error('404'))),
    };
    const cart = new CartStore();
    expect(await lookUpQuickAdd(cart, rows, '2*EGGS-12', lookup)).toEqual({ status: 'Added 2 × Eggs (12)', added: true });
    expect(await lookUpQuickAdd(cart, rows, `20*${eggs.barcode}`, lookup)).toEqual({ status: 'Added 20 × Eggs (12)', added: true });
    expect(cart.items.map((line) => [line.productId, line.quantity])).toEqual([['eggs', 12]]);
    expect(await lookUpQuickAdd(cart, rows, '2*EGGS-13', lookup)).toEqual({ status: 'No product with SKU EGGS-13.', added: false });
    expect(asked).toEqual(['sku EGGS-12', `sku ${eggs.barcode}`, `barcode ${eggs.barcode}`, 'sku EGGS-13', 'barcode EGGS-13']);
  });
});

describe('keyboard-wedge scanner', () => {
  let scanned: string[];
  let scanner: BarcodeScanner;
  let detach: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    scanned = [];
    scanner = new BarcodeScanner({ thresholds: () => ({ minLength: 4, maxKeyDelay: 50 }), onCode: (code) => scanned.push(code) });
    detach = scanner.attach(window);
  });

  afterEach(() => {
    detach();
    vi.useRealTimers();
  });

  function press(key: string, handledBefore = false): KeyboardEvent {
    const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true });
    if (handledBefore) event.preventDefault();
    window.dispatchEvent(event);
    return event;
  }

  function type(text: string, gapMs: number): void {
    for (const key of text) {
      press(key);
      vi.advanceTimersByTime(gapMs);
    }
  }

  it('takes a burst with 10 ms gaps and Enter as a code, marking the Enter handled', () => {
    type('4006381333931', 10);
    const enter = press('Enter');
    expect(scanned).toEqual(['4006381333931']);
    expect(enter.defaultPrevented).toBe(true);
    expect(scanner.buffer).toBe('');
  });

  it('never completes a code typed with 60 ms gaps when the maximum is 50', () => {
    type('4006381333931', 60);
    const enter = press('Enter');
    expect(scanned).toEqual([]);
    expect(enter.defaultPrevented).toBe(false);
  });

  it('ignores a code shorter than the minimum', () => {
    type('123', 10);
    expect(press('Enter').defaultPrevented).toBe(false);
    expect(scanned).toEqual([]);
  });

  it('empties the buffer after 300 ms without a key', () => {
    type('40063', 10);
    vi.advanceTimersByTime(300);
    expect(scanner.buffer).toBe('');
    // A fresh burst afterwards is read on its own.
    type('7777', 10);
    press('Enter');
    expect(scanned).toEqual(['7777']);
  });

  it('empties the buffer on a key another handler already handled', () => {
    type('40063813', 10);
    press('Enter', true);
    expect(scanner.buffer).toBe('');
    expect(scanned).toEqual([]);
    type('9999', 10);
    press('x', true);
    expect(scanner.buffer).toBe('');
  });

  it('reads the thresholds when each key arrives', () => {
    // Alone on the window: the other scanner would mark the Enter handled first.
    detach();
    let minLength = 8;
    const codes: string[] = [];
    const late = new BarcodeScanner({ thresholds: () => ({ minLength, maxKeyDelay: 50 }), onCode: (code) => codes.push(code) });
    const stop = late.attach(window);
    type('12345', 10);
    press('Enter');
    minLength = 4;
    type('12345', 10);
    press('Enter');
    stop();
    expect(codes).toEqual(['12345']);
  });
});

describe('scanned code look-up', () => {
  const loaded = [catalogRowFrom({ id: 'cola', name: 'Cola', barcode: '4006381333931', stockQuantity: 0, price: 2 })];
  const record = { id: 'tea', name: 'Tea', barcode: '5000112637922', price: 3, taxRate: 0.17 };

  it.each([
    ['a product record without stock, not loaded: added', record, [], 'Added Tea', 1],
    ['a product record without stock, loaded with none: refused', { ...record, id: 'cola', name: 'Cola' }, loaded, 'Cola is out of stock', 0],
    ['an answer with its own stock of 0: refused', { ...record, stockQuantity: 0 }, [], 'Tea is out of stock', 0],
    ['an answer with its own stock: added', { ...record, quantity: 4 }, loaded, 'Added Tea', 1],
    ['an item kept in no stock, at 0: added', { ...record, stockQuantity: 0, trackInventory: 0 }, [], 'Added Tea', 1],
  ])('%s', async (_name, answer, rows, status, lines) => {
    const cart = new CartStore();
    const outcome = await lookUpScannedCode('5000112637922', { byBarcode: async () => answer, loadedRows: () => rows, cart });
    expect(outcome.status).toBe(status);
    expect(cart.items).toHaveLength(lines);
  });

  it('says no product was found for any failed look-up', async () => {
    const cart = new CartStore();
    const outcome = await lookUpScannedCode('0000', {
      byBarcode: () => Promise.reject(new Error('Request failed with status code 404')),
      loadedRows: () => [],
      cart,
    });
    expect(outcome).toEqual({ status: 'No product found for 0000', added: false });
  });
});
