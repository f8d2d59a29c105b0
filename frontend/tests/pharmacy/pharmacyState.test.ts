import { describe, expect, it, vi } from 'vitest';
import { DeskState } from '../../src/core/screens/pharmacy/deskState.svelte';
import type { PharmacyApi } from '../../src/core/screens/pharmacy/pharmacyApi';
import { SafetyState } from '../../src/core/screens/pharmacy/safetyState.svelte';
import { ScreenStatus } from '../../src/core/screens/pharmacy/screenStatus.svelte';

const PROFILE = { medicalRecordNo: 'MR-1', activeMedications: 'Aspirin', isPregnant: false, allergies: [] };

function fakeApi(overrides: Partial<PharmacyApi> = {}): PharmacyApi {
  return {
    safetyProfile: vi.fn(async () => PROFILE),
    saveProfile: vi.fn(async () => undefined),
    safetyCheck: vi.fn(async () => [{ type: 'allergy', severity: 'warning', message: 'm' }]),
    dashboard: vi.fn(async () => ({ openRecalls: 2 })),
    operationsList: vi.fn(async () => [{ id: 'a' }, { id: 'b' }]),
    post: vi.fn(async () => undefined),
    ...overrides,
  } as unknown as PharmacyApi;
}

const status = () => new ScreenStatus((_error, fallback) => fallback);

describe('the safety workspace', () => {
  it('saves a profile only for the customer whose profile the last load answered', async () => {
    const api = fakeApi();
    const model = new SafetyState(api, status());
    model.customerId = 'C-1';
    expect(model.canSaveProfile).toBe(false);
    await model.saveProfile();
    expect(api.saveProfile).not.toHaveBeenCalled();

    await model.load();
    expect(model.canSaveProfile).toBe(true);
    model.customerId = 'C-2';
    expect(model.canSaveProfile).toBe(false);

    vi.mocked(api.safetyProfile).mockRejectedValueOnce(new Error('boom'));
    await model.load();
    expect(model.canSaveProfile).toBe(false);
    expect(model.status.error).toBe('Failed to load patient safety profile');
  });

  it('sends no check for a list of only commas and keeps the warnings', async () => {
    const api = fakeApi();
    const model = new SafetyState(api, status());
    model.productIds = 'p1';
    await model.runCheck();
    expect(model.warnings).toHaveLength(1);
    model.productIds = ', ,';
    await model.runCheck();
    expect(api.safetyCheck).toHaveBeenCalledTimes(1);
    expect(model.warnings).toHaveLength(1);
  });
});

describe('the operations desk', () => {
  it('reads missing figures as 0 and keeps the formulary count while another list shows', async () => {
    const api = fakeApi();
    const desk = new DeskState(api, status());
    await desk.load();
    expect([desk.figure('openRecalls'), desk.figure('partialFills'), desk.count('formulary')]).toEqual([2, 0, 2]);
    desk.tab = 'claims';
    vi.mocked(api.operationsList).mockResolvedValueOnce([]);
    await desk.load();
    expect([desk.count('claims'), desk.count('formulary')]).toEqual([0, 2]);
  });

  it('keeps the figures and the form when a load or save fails', async () => {
    const api = fakeApi();
    const desk = new DeskState(api, status());
    await desk.load();
    vi.mocked(api.dashboard).mockRejectedValueOnce(new Error('down'));
    await desk.load();
    expect(desk.figure('openRecalls')).toBe(2);
    vi.mocked(api.post).mockRejectedValueOnce(new Error('refused'));
    desk.fields.genericName = 'Amoxicillin';
    await desk.save('formulary');
    expect(desk.fields.genericName).toBe('Amoxicillin');
    expect(desk.status.error).toBe('Failed to save pharmacy operation');
  });
});
