import MockAdapter from 'axios-mock-adapter';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiBase } from '../../src/core/api/apiBase';
import { createApiClient } from '../../src/core/api/createApiClient';
import { createOnboardingApi, type DraftView, type OnboardingStatus } from '../../src/core/api/resources/onboarding';
import { SessionStore } from '../../src/core/session/sessionStore.svelte';
import { OnboardingWizardModel } from '../../src/core/onboarding/wizard.svelte';
import { fakeOnboardingApi, fakeServices } from './fakeServices';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const BOUND = { state: 'Bound', industry: 2, displayName: 'Bars Pharmacy' };
const DRAFT: DraftView = {
  status: { state: 'LocalDraft', industry: 1 },
  stores: [{ id: 's1', name: 'Main', isThisStore: true, terminals: [{ id: 't1', displayName: 'Register 1', isThisTerminal: true }], staff: [] }],
};

function fillCreateRoad(model: OnboardingWizardModel) {
  model.openCreate();
  model.setBusinessName('Bars Pharmacy');
  model.setIndustry(2);
  model.create.storeName = 'Main';
  model.create.ownerFullName = 'Bar Owner';
  model.create.ownerEmail = 'owner@bars.test';
  model.create.password = 'secret-123';
  model.create.confirmPassword = 'secret-123';
}

async function throughCreateRoad(model: OnboardingWizardModel) {
  fillCreateRoad(model);
  await model.createNext();
  await model.createNext();
  await model.createNext();
}

describe('create road', () => {
  it('preloads the chosen industry, publishes, signs out locally and hands the status to the callback', async () => {
    const order: string[] = [];
    const api = fakeOnboardingApi({ publish: () => (order.push('publish'), Promise.resolve(BOUND)) });
    const services = fakeServices(api, { preloadIndustryVertical: vi.fn(() => (order.push('preload'), true)) });
    const onComplete = vi.fn(() => true);
    const model = new OnboardingWizardModel({ state: 'Uninitialized' }, services, onComplete);

    await throughCreateRoad(model);
    expect(order).toEqual(['preload', 'publish']);
    expect(services.preloadIndustryVertical).toHaveBeenCalledWith(2);
    expect(api.publish.mock.calls[0][0]).toMatchObject({ tenantId: 'BP-03-2026', industry: 2, businessType: 'Pharmacy', moduleKeys: ['dashboard', 'pharmacy', 'settings'] });
    expect(services.logout).toHaveBeenCalledTimes(1);
    expect(onComplete).toHaveBeenCalledWith(BOUND);
    // Handed over: the wizard stays as it was for the moment it is still on screen.
    expect(model.mode).toBe('create');
    expect(model.busy).toBe(false);
  });

  const KEEPS = (): unknown => undefined;
  const HANDS_OVER = (): unknown => true;
  it.each([
    { name: 'the callback keeps the till in this application', answer: BOUND, callback: KEEPS, mode: 'done', draftReads: 0 },
    { name: 'a local draft comes back', answer: { state: 'LocalDraft' }, callback: HANDS_OVER, mode: 'publish', draftReads: 2 },
    { name: 'a failed publish comes back', answer: { state: 'Failed', lastPublishError: 'x' }, callback: HANDS_OVER, mode: 'publish', draftReads: 2 },
  ])('finishes in $mode when $name', async ({ answer, callback, mode, draftReads }) => {
    const api = fakeOnboardingApi({ publish: () => Promise.resolve(answer), draft: () => Promise.resolve(DRAFT) });
    const onComplete = vi.fn(callback);
    const model = new OnboardingWizardModel(null, fakeServices(api), onComplete);
    await throughCreateRoad(model);
    expect(model.mode).toBe(mode);
    expect(api.draft).toHaveBeenCalledTimes(draftReads);
    expect(onComplete).toHaveBeenCalledTimes(answer.state === 'Bound' ? 1 : 0);
  });

  it('keeps step 2 and every field when the publish fails', async () => {
    const api = fakeOnboardingApi({ publish: () => Promise.reject(new Error('Owner full name, valid email, and an initial password of at least 8 characters are required.')) });
    const model = new OnboardingWizardModel(null, fakeServices(api), vi.fn());
    await throughCreateRoad(model);
    expect(model.mode).toBe('create');
    expect(model.createStep).toBe(2);
    expect(model.create.ownerEmail).toBe('owner@bars.test');
    expect(model.error).toBe('Owner full name, valid email, and an initial password of at least 8 characters are required.');
    // The next action clears it.
    model.createBack();
    expect(model.error).toBe('');
  });

  it('follows the business name with the tenant ID until it is typed by hand; "Auto" takes it back', () => {
    const model = new OnboardingWizardModel(null, fakeServices(), vi.fn());
    model.openCreate();
    model.setBusinessName('Acme Corporation');
    expect(model.create.tenantId).toBe('AC-03-2026');
    model.setTenantId('MINE');
    model.setBusinessName('Acme');
    expect(model.create.tenantId).toBe('MINE');
    model.autoTenantId();
    expect(model.create.tenantId).toBe('ACME-03-2026');
    // A status that names its tenant counts as typed by hand.
    const drafted = new OnboardingWizardModel({ state: 'LocalDraft', tenantId: 'KEEP', displayName: 'Shop' }, fakeServices(), vi.fn());
    drafted.openCreate();
    drafted.setBusinessName('Other');
    expect(drafted.create.tenantId).toBe('KEEP');
    expect(drafted.ownerOptional).toBe(true);
  });

  it('resets the modules on every change of industry and never clears a required one', () => {
    const model = new OnboardingWizardModel(null, fakeServices(), vi.fn());
    model.openCreate();
    expect(model.moduleKeys).toEqual(['dashboard', 'checkout', 'settings']);
    model.toggleModule('purchasing', true);
    model.toggleModule('settings', false);
    expect(model.isModuleChecked('settings')).toBe(true);
    expect(model.moduleKeys).toEqual(['dashboard', 'checkout', 'settings', 'purchasing']);
    model.setIndustry(2);
    expect(model.moduleKeys).toEqual(['dashboard', 'pharmacy', 'settings']);
    model.toggleModule('dashboard', false);
    model.resetModules();
    expect(model.moduleKeys).toEqual(['dashboard', 'pharmacy', 'settings']);
  });
});

describe('connect road', () => {
  it('shows the server-error sentence for the unbuilt enrolment and keeps the code', async () => {
    const client = createApiClient({ base: new ApiBase(() => Promise.resolve(5000)), session: new SessionStore() });
    new MockAdapter(client.http)
      .onPost('/onboarding/enroll')
      .reply(501, { error: 'native_api_endpoint_not_ported', message: 'This endpoint is not available yet.' });
    const model = new OnboardingWizardModel(null, fakeServices(createOnboardingApi(client)), vi.fn());
    model.openConnect();
    model.code = 'abcd-efgh-ijkl';
    await model.submitCode();
    expect(model.error).toBe('A server error occurred. Please try again.');
    expect(model.code).toBe('abcd-efgh-ijkl');
    expect(model.mode).toBe('connect');
    expect(model.connectStep).toBe(0);
  });

  const enrolment = {
    tenant: { tenantId: 'T1', displayName: 'Cloud Shop', industry: 3 },
    stores: [{ id: 's1', name: 'North' }, { id: 's2', name: 'South' }],
    terminalsByStoreId: { s1: [{ id: 'r1', displayName: 'R1' }], s2: [{ id: 'r2', displayName: 'R2' }, { id: 'r3', displayName: 'R3' }] },
    staffByStoreId: { s2: [{ id: 'u1', fullName: 'A', role: 3 }, { id: 'u2', fullName: 'B', role: 3 }] },
  };

  it.each([
    { binding: { storeId: 's2', registerId: 'r3' }, step: 2, storeId: 's2', registerId: 'r3' },
    { binding: { storeId: 's2' }, step: 1, storeId: 's2', registerId: null },
    { binding: undefined, step: 1, storeId: null, registerId: null },
  ])('enrols, preloads the tenant industry and opens step $step for $binding', async ({ binding, step, storeId, registerId }) => {
    const api = fakeOnboardingApi({ enroll: () => Promise.resolve({ ...enrolment, binding }) });
    const services = fakeServices(api);
    const model = new OnboardingWizardModel(null, services, vi.fn());
    model.openConnect();
    model.code = '  abcd efgh ijkl ';
    await model.submitCode();
    expect(api.enroll).toHaveBeenCalledWith('abcd efgh ijkl');
    expect(services.preloadIndustryVertical).toHaveBeenCalledWith(3);
    expect(model.code).toBe('');
    expect([model.connectStep, model.choice.storeId, model.choice.registerId]).toEqual([step, storeId, registerId]);
  });

  it('binds, prepares the onboarded industry, counts, and finishes from "Continue to login"', async () => {
    const bound = { state: 'Bound', industry: 3, displayName: 'Cloud Shop' };
    const api = fakeOnboardingApi({ enroll: () => Promise.resolve({ ...enrolment, binding: { storeId: 's2' } }), bindExisting: () => Promise.resolve(bound) });
    const services = fakeServices(api);
    const onComplete = vi.fn(() => false);
    const model = new OnboardingWizardModel(null, services, onComplete);
    model.openConnect();
    model.code = 'ABCDEFGHIJKL';
    await model.submitCode();
    model.locationContinue();
    expect(model.error).toBe('Select a store and register to continue.');
    model.choice.newRegister = true;
    model.locationContinue();
    expect(model.connectStep).toBe(2);
    model.choice.addUser = true;
    Object.assign(model.choice, { userFullName: 'C', userEmail: 'c@x', userPassword: 'pw-12345' });
    await model.bind();
    expect(services.prepareOnboardedIndustry).toHaveBeenCalledWith(bound);
    expect(model.connected).toEqual({ status: bound, counts: { stores: 2, registers: 4, users: 3 } });
    await model.continueToLogin();
    expect(services.logout).toHaveBeenCalledTimes(1);
    expect(onComplete).toHaveBeenCalledWith(bound);
    expect(model.mode).toBe('done');
  });

  it('"Back" on the confirm step clears the store, the register and the new user', async () => {
    const api = fakeOnboardingApi({ enroll: () => Promise.resolve({ ...enrolment, binding: { storeId: 's1', registerId: 'r1' } }) });
    const model = new OnboardingWizardModel(null, fakeServices(api), vi.fn());
    model.openConnect();
    model.code = 'ABCDEFGHIJKL';
    await model.submitCode();
    model.choice.addUser = true;
    model.choice.userFullName = 'C';
    model.confirmBack();
    expect(model.connectStep).toBe(1);
    expect(model.choice).toMatchObject({ storeId: null, registerId: null, newRegister: false, addUser: false, userFullName: '' });
  });
});

describe('publish review', () => {
  it('reads the draft twice on entry: no counts without the first, the error of the second', async () => {
    const draft = vi.fn().mockRejectedValueOnce(new Error('first')).mockRejectedValueOnce(new Error('Draft unreadable.'));
    const model = new OnboardingWizardModel({ state: 'LocalDraft' }, fakeServices(fakeOnboardingApi({ draft })), vi.fn());
    expect(model.mode).toBe('publish');
    model.start();
    await vi.waitFor(() => expect(draft).toHaveBeenCalledTimes(2));
    await vi.waitFor(() => expect(model.error).toBe('Draft unreadable.'));
    expect(model.countsDraft).toBeNull();
    expect(model.editorDraft).toBeNull();
  });

  it('reloads both copies after each edit, and takes the status from "Use as this register"', async () => {
    const chosen = { state: 'LocalDraft', storeName: 'Main', terminalDisplayName: 'Register 2' };
    const api = fakeOnboardingApi({ draft: () => Promise.resolve(DRAFT), chooseThisRegister: () => Promise.resolve(chosen) });
    const model = new OnboardingWizardModel({ state: 'LocalDraft' }, fakeServices(api), vi.fn());
    await model.enterPublish();
    model.openRegisterForm('s1');
    model.registerForm.displayName = ' Register 2 ';
    await model.addRegister();
    expect(api.addDraftRegister).toHaveBeenCalledWith('s1', { displayName: 'Register 2', serialHint: null, isPrimaryInventory: false });
    expect(model.registerFormStore).toBeNull();
    expect(api.draft).toHaveBeenCalledTimes(4);
    await model.useAsThisRegister('s1', { id: 't2', displayName: 'Register 2' });
    expect(api.chooseThisRegister).toHaveBeenCalledWith({ storeId: 's1', registerId: 't2' });
    expect(model.status).toEqual(chosen);
    expect(api.draft).toHaveBeenCalledTimes(6);
  });

  it('adds a user with trimmed texts, null for empty optional ones and the password as typed', async () => {
    const api = fakeOnboardingApi({ draft: () => Promise.resolve(DRAFT) });
    const model = new OnboardingWizardModel({ state: 'LocalDraft' }, fakeServices(api), vi.fn());
    await model.enterPublish();
    model.openUserForm('s1');
    Object.assign(model.userForm, { fullName: ' Cash One ', email: ' cash@bars.test ', shiftTiming: '  ', password: ' cash-secret ' });
    await model.addUser();
    expect(api.addDraftStaff).toHaveBeenCalledWith('s1', {
      fullName: 'Cash One',
      dateOfBirth: null,
      gender: null,
      email: 'cash@bars.test',
      address: null,
      role: 3,
      shiftTiming: null,
      password: ' cash-secret ',
    });
    expect(model.userFormStore).toBeNull();
    expect(model.userForm.role).toBe(3);
  });

  it('"Start over" asks first, then resets, signs out locally and returns to the pick panel', async () => {
    const confirm = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const api = fakeOnboardingApi({ draft: () => Promise.resolve(DRAFT), reset: () => Promise.resolve({ state: 'Uninitialized' }) });
    const services = fakeServices(api, { confirm });
    const model = new OnboardingWizardModel({ state: 'LocalDraft' }, services, vi.fn());
    await model.enterPublish();
    await model.startOver();
    expect(api.reset).not.toHaveBeenCalled();
    expect(model.mode).toBe('publish');
    await model.startOver();
    expect(confirm).toHaveBeenLastCalledWith('Discard the current draft and start over?', { tone: 'danger' });
    expect(services.logout).toHaveBeenCalledTimes(1);
    expect(model.status).toEqual({ state: 'Uninitialized' });
    expect(model.mode).toBe('pick');
  });

  it('"Create tenant" preloads the draft industry and publishes an empty object; a failure keeps the review', async () => {
    const api = fakeOnboardingApi({
      draft: () => Promise.resolve(DRAFT),
      publish: () => Promise.reject(Object.assign(new Error('Create at least one owner or manager user with an initial password before creating the local tenant.'))),
    });
    const services = fakeServices(api);
    const model = new OnboardingWizardModel({ state: 'LocalDraft', industry: 5 }, services, vi.fn());
    await model.enterPublish();
    await model.createTenant();
    expect(services.preloadIndustryVertical).toHaveBeenCalledWith(5);
    expect(api.publish).toHaveBeenCalledWith({});
    expect(model.mode).toBe('publish');
    expect(model.error).toMatch(/^Create at least one owner/);
  });

  it('one busy flag: a second action while a request runs sends nothing', async () => {
    let release!: (value: OnboardingStatus) => void;
    const api = fakeOnboardingApi({ draft: () => Promise.resolve(DRAFT), publish: () => new Promise<OnboardingStatus>((resolve) => (release = resolve)) });
    const model = new OnboardingWizardModel({ state: 'LocalDraft' }, fakeServices(api), vi.fn());
    await model.enterPublish();
    const first = model.createTenant();
    expect(model.busy).toBe(true);
    await model.createTenant();
    await model.useAsThisRegister('s1', { id: 't1', displayName: 'Register 1' });
    expect(api.publish).toHaveBeenCalledTimes(1);
    expect(api.chooseThisRegister).not.toHaveBeenCalled();
    release({ state: 'LocalDraft' });
    await first;
    expect(model.busy).toBe(false);
  });
});
