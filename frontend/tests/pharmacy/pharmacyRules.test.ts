import { describe, expect, it } from 'vitest';
import { needsPrescription } from '../../src/core/checkout/catalogRows';
import { batchBody } from '../../src/core/screens/pharmacy/batchesState.svelte';
import { deskBody, emptyDeskFields } from '../../src/core/screens/pharmacy/deskState.svelte';
import {
  batchQuantity,
  batchStatusLabel,
  claimAmounts,
  coldChainBody,
  commaList,
  prescriptionStatusLabel,
  utcMidnight,
  windowDays,
} from '../../src/core/screens/pharmacy/pharmacyRules';
import { ProfileGate } from '../../src/core/screens/pharmacy/profileGate.svelte';

describe('what the pharmacy fields send', () => {
  it.each([
    ['0', 30],
    ['', 30],
    ['abc', 30],
    ['500', 365],
    ['7', 7],
    ['-3', 1],
  ])('window %j → %i days', (entry, days) => {
    expect(windowDays(entry)).toBe(days);
  });

  it.each([
    [-4, 0],
    ['2.9', 2],
    ['x', 0],
    ['', 0],
  ])('quantity %j → %i', (entry, quantity) => {
    expect(batchQuantity(entry)).toBe(quantity);
  });

  it('sends dates as UTC midnight and an unset date as null', () => {
    expect(utcMidnight('2026-05-01')).toBe('2026-05-01T00:00:00.000Z');
    expect(utcMidnight('')).toBeNull();
  });

  it('sends a complete batch and nothing for an incomplete one', () => {
    const fields = { productId: 'p1', batchNumber: ' B-2026-014 ', lotNumber: ' ', manufactureDate: '', expiryDate: '2027-01-31', quantity: '2.9' };
    expect(batchBody(fields, 'loc-1')).toEqual({
      productId: 'p1', locationId: 'loc-1', batchNumber: 'B-2026-014', lotNumber: null,
      manufactureDate: null, expiryDate: '2027-01-31T00:00:00.000Z', quantity: 2,
    });
    expect(batchBody({ ...fields, batchNumber: '  ' }, 'loc-1')).toBeNull();
    expect(batchBody({ ...fields, productId: '' }, 'loc-1')).toBeNull();
    expect(batchBody({ ...fields, expiryDate: '' }, 'loc-1')).toBeNull();
  });

  it.each([
    ['100', '120', { grossAmount: 100, coveredAmount: 120, copayAmount: 0 }],
    ['abc', '10', { grossAmount: 0, coveredAmount: 10, copayAmount: 0 }],
    ['100', '30', { grossAmount: 100, coveredAmount: 30, copayAmount: 70 }],
  ])('claim gross %j covered %j', (gross, covered, amounts) => {
    expect(claimAmounts(gross, covered)).toEqual(amounts);
  });

  it('drops the empty medication names and trims the rest', () => {
    expect(commaList('Aspirin , ,Ibuprofen ')).toEqual(['Aspirin', 'Ibuprofen']);
    expect(commaList(', ,')).toEqual([]);
  });
});

describe('cold-chain readings', () => {
  it.each(['abc', '', ' '])('sends nothing for %j', (temperature) => {
    expect(coldChainBody('p1', temperature)).toBeNull();
    expect(deskBody('coldChain', { ...emptyDeskFields(), temperature })).toBeNull();
  });

  it.each([
    ['12', 'excursion'],
    ['1.9', 'excursion'],
    ['2', 'in-range'],
    ['8', 'in-range'],
    ['5', 'in-range'],
  ])('%s °C is filed %s', (temperature, status) => {
    expect(coldChainBody(' ', temperature)).toEqual({
      productId: null, temperatureCelsius: Number(temperature), minAllowedCelsius: 2, maxAllowedCelsius: 8, status,
    });
  });
});

describe('status labels', () => {
  it.each([
    [1, 'Active'],
    [2, 'Quarantine'],
    [3, 'Expired'],
    [4, 'Recalled'],
    [5, 'Depleted'],
    [9, '9'],
  ])('batch %j → %s', (status, text) => {
    expect(batchStatusLabel(status)).toBe(text);
  });

  it.each([
    [1, 'Open'],
    [2, 'Filled'],
    [3, 'Partially Filled'],
    [7, 'Cancelled'],
  ])('prescription %j → %s', (status, text) => {
    expect(prescriptionStatusLabel(status)).toBe(text);
  });
});

describe('the operations forms', () => {
  it('sends each form only when its button would be enabled', () => {
    const fields = emptyDeskFields();
    expect(deskBody('formulary', fields)).toBeNull();
    expect(deskBody('formulary', { ...fields, genericName: ' Amoxicillin ' })).toEqual({
      genericName: 'Amoxicillin', productId: null, substitutionGroup: null, status: 'active',
    });
    expect(deskBody('approval', { ...fields, controlledProductId: 'p', schedule: 'IV' })).toBeNull();
    expect(deskBody('recall', { ...fields, recallNumber: 'R1', recallReason: 'Label' })).toMatchObject({ productId: null, status: 'open' });
    expect(deskBody('refill', { ...fields, refillCustomerId: 'c', refillProductId: 'p', nextRefillDate: '2026-06-01' })).toEqual({
      customerId: 'c', productId: 'p', nextRefillAt: '2026-06-01T00:00:00.000Z', refillLimit: 3, reminderStatus: 'scheduled',
    });
  });
});

describe('"Save profile" waits for the profile', () => {
  it('is enabled only for the customer whose profile was last loaded', () => {
    const gate = new ProfileGate();
    expect(gate.canSave('C-1')).toBe(false);
    gate.loaded('C-1 ');
    expect(gate.canSave(' C-1')).toBe(true);
    expect(gate.canSave('C-2')).toBe(false);
    gate.failed();
    expect(gate.canSave('C-1')).toBe(false);
  });
});

describe('the Rx mark', () => {
  it.each([
    [{ requiresPrescription: true }, true],
    [{ requiresPrescription: 'true' }, true],
    [{ requiresPrescription: 1 }, true],
    [{ requires_prescription: true }, true],
    [{ requires_prescription: 1 }, true],
    [{ requiresPrescription: '1' }, false],
    [{ requiresPrescription: 'yes' }, false],
    [{ requiresPrescription: 0 }, false],
    [{ requiresPrescription: false }, false],
    [{}, false],
  ])('%j → %s', (product, marked) => {
    expect(needsPrescription(product)).toBe(marked);
  });
});
