import { describe, expect, it } from 'vitest';
import type { Enrolment } from '../../src/core/api/resources/onboarding';
import { roleName, wizardChoicesFor } from '../../src/core/onboarding/wizardChoices';
import {
  bindBody,
  bindCounts,
  businessTypeOf,
  cloudSetupNote,
  type ConnectChoice,
  createFieldsFrom,
  createPublishBody,
  createStepError,
  preselection,
  reviewCounts,
  setupCodeReady,
  startMode,
  suggestTenantId,
} from '../../src/core/onboarding/wizardRules';

const MARCH_2026 = new Date(2026, 2, 14, 9, 30);

describe('tenant ID suggestion', () => {
  it.each([
    ['Acme Corporation', 'AC-03-2026'],
    ['Acme', 'ACME-03-2026'],
    ['Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota', 'ABGDEZET-03-2026'],
    ['!!!', ''],
    ['  bars   pharmacy!! ', 'BP-03-2026'],
    ['Zé', 'Z-03-2026'],
    ['K&B', 'KB-03-2026'],
  ])('%j suggests %j', (name, id) => {
    expect(suggestTenantId(name, MARCH_2026)).toBe(id);
  });

  it('the month has two digits and comes from the given load time', () => {
    expect(suggestTenantId('Acme', new Date(2025, 10, 30))).toBe('ACME-11-2025');
  });

  it('an empty suggestion stops step 0 with the tenant ID sentence', () => {
    const fields = { ...createFieldsFrom(null), businessName: '!!!', tenantId: suggestTenantId('!!!', MARCH_2026) };
    expect(createStepError(0, fields, false)).toBe('Tenant ID is required.');
  });
});

describe('setup code', () => {
  it.each([
    ['abcd-efgh-ijkl', true],
    ['ABCD EFGH IJKL', true],
    ['ABCDEFGHIJKL', true],
    [' abcd - efgh - ijkl ', true],
    ['abcd-efgh-ijk', false],
    ['abcdefghijk', false],
    ['abcd-efgh-ijklm', false],
    ['', false],
  ])('%j enables Connect: %s', (code, ready) => {
    expect(setupCodeReady(code)).toBe(ready);
  });
});

describe('create road steps', () => {
  const good = {
    ...createFieldsFrom(null),
    businessName: 'Bars Pharmacy',
    tenantId: 'BP-03-2026',
    storeName: 'Main',
    ownerFullName: 'Bar Owner',
    ownerEmail: 'owner@bars.test',
    password: 'secret-123',
    confirmPassword: 'secret-123',
  };

  it.each([
    { step: 0, change: { businessName: '  ' }, optional: false, error: 'Business name is required.' },
    { step: 0, change: { tenantId: '' }, optional: false, error: 'Tenant ID is required.' },
    { step: 0, change: {}, optional: false, error: null },
    { step: 1, change: { storeName: ' ' }, optional: false, error: 'Store name is required.' },
    { step: 1, change: { registerName: '' }, optional: false, error: 'Register name is required.' },
    { step: 1, change: {}, optional: false, error: null },
    { step: 2, change: { ownerFullName: '' }, optional: false, error: 'Owner name and a valid email are required.' },
    { step: 2, change: { ownerEmail: 'owner.bars.test' }, optional: false, error: 'Owner name and a valid email are required.' },
    { step: 2, change: { password: 'short12', confirmPassword: 'short12' }, optional: false, error: 'Password must be at least 8 characters.' },
    { step: 2, change: { confirmPassword: 'secret-124' }, optional: false, error: 'Passwords do not match.' },
    { step: 2, change: {}, optional: false, error: null },
    // A stored draft already has its owner: four empty fields pass.
    { step: 2, change: { ownerFullName: '', ownerEmail: '', password: '', confirmPassword: '' }, optional: true, error: null },
    { step: 2, change: { ownerFullName: '', ownerEmail: '', password: '', confirmPassword: '' }, optional: false, error: 'Owner name and a valid email are required.' },
    // One owner field filled: every owner rule applies again.
    { step: 2, change: { ownerFullName: 'Bar Owner', ownerEmail: '', password: '', confirmPassword: '' }, optional: true, error: 'Owner name and a valid email are required.' },
    { step: 2, change: { ownerEmail: 'x@y', password: '', confirmPassword: '' }, optional: true, error: 'Password must be at least 8 characters.' },
    { step: 2, change: { ownerFullName: '', ownerEmail: '', password: '', confirmPassword: 'secret-123' }, optional: true, error: 'Owner name and a valid email are required.' },
  ])('step $step with $change (owner optional: $optional) → $error', ({ step, change, optional, error }) => {
    expect(createStepError(step, { ...good, ...change }, optional)).toBe(error);
  });

  it('the publish body carries the documented members in order, empty optional texts as null', () => {
    const body = createPublishBody(
      {
        ...good,
        businessName: '  Bars Pharmacy ',
        industry: 2,
        revenueAuthority: 3,
        storeName: ' Main ',
        storeCity: ' Karachi ',
        storeAddress: '   ',
        storePhone: '',
        registerName: 'Register 1',
        serialNumber: '',
        isPrimaryInventory: true,
        ownerEmail: ' owner@bars.test ',
        password: ' secret-123',
      },
      ['dashboard', 'checkout', 'settings'],
    );
    expect(JSON.stringify(body)).toBe(
      '{"tenantId":"BP-03-2026","displayName":"Bars Pharmacy","industry":2,"businessType":"Pharmacy",' +
        '"revenueAuthority":3,"storeName":"Main","storeCity":"Karachi","storeAddress":null,"storePhone":null,' +
        '"terminalDisplayName":"Register 1","terminalSerialHint":null,"isPrimaryInventory":true,' +
        '"ownerFullName":"Bar Owner","ownerEmail":"owner@bars.test","ownerPassword":" secret-123",' +
        '"moduleKeys":["dashboard","checkout","settings"]}',
    );
  });

  it('fills from a status, with the defaults where it says nothing', () => {
    expect(createFieldsFrom(null)).toMatchObject({ industry: 1, revenueAuthority: 1, registerName: 'Register 1', isPrimaryInventory: true });
    const filled = createFieldsFrom({
      state: 'LocalDraft',
      displayName: 'Shop',
      tenantId: 'SHOP-1',
      industry: 5,
      revenueAuthority: 4,
      storeName: 'Main',
      terminalDisplayName: 'Front',
      isPrimaryInventory: false,
    });
    expect(filled).toMatchObject({ businessName: 'Shop', tenantId: 'SHOP-1', industry: 5, revenueAuthority: 4, storeName: 'Main', registerName: 'Front', isPrimaryInventory: false, ownerFullName: '' });
  });
});

describe('start mode', () => {
  it.each([
    ['Bound', 'done'],
    ['LocalDraft', 'publish'],
    ['Failed', 'publish'],
    ['Uninitialized', 'pick'],
    [undefined, 'pick'],
    ['Something', 'pick'],
  ])('%s starts in %s', (state, mode) => {
    expect(startMode(state)).toBe(mode);
  });
});

describe('names', () => {
  const retail = wizardChoicesFor(1);
  it.each([
    { choices: retail, industry: 2, role: 2, name: 'Pharmacist (Manager)' },
    { choices: retail, industry: 42, role: 3, name: 'Cashier' },
    { choices: retail, industry: undefined, role: 4, name: 'Staff' },
    { choices: retail, industry: 1, role: 9, name: 'Role 9' },
    { choices: retail, industry: 4, role: 2, name: 'Restaurant Manager' },
    { choices: retail, industry: 7, role: 3, name: 'Billing Clerk' },
    { choices: wizardChoicesFor(4), industry: 4, role: 3, name: 'Server' },
    { choices: wizardChoicesFor(7), industry: 2, role: 2, name: 'Hospital Administrator' },
    { choices: wizardChoicesFor(7), industry: 7, role: 4, name: 'Clinical Staff' },
    { choices: wizardChoicesFor(7), industry: 7, role: 1, name: 'Owner' },
  ])('industry $industry role $role reads $name', ({ choices, industry, role, name }) => {
    expect(roleName(choices, industry, role)).toBe(name);
  });

  it('offers every industry on a fresh till (the retail application) and in the others, the hospital its own only', () => {
    const codes = (app: number) => wizardChoicesFor(app).industries.map((choice) => choice.code);
    for (const app of [0, 1, 2, 3, 4, 5, 6]) expect(codes(app)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(wizardChoicesFor(1).industries.map((choice) => choice.label)).toEqual([
      'Retail', 'Pharmacy', 'Salon / Spa / Clinic', 'Restaurant / Cafe', 'Hotel', 'General Invoicing', 'Hospital',
    ]);
    expect(codes(7)).toEqual([7]);
  });

  it.each([
    [1, 'Retail'],
    [3, 'Salon'],
    [7, 'Hospital'],
    [0, 'Retail'],
    [undefined, 'Retail'],
    ['x', 'Retail'],
  ])('business type of %j is %s', (industry, type) => {
    expect(businessTypeOf(industry)).toBe(type);
  });
});

describe('connecting to a business in the cloud', () => {
  const enrolment: Enrolment = {
    tenant: { tenantId: 'T1', displayName: 'Cloud Shop', industry: 3 },
    stores: [
      { id: 's1', name: 'North', city: 'Lahore' },
      { id: 's2', name: 'South', city: null },
    ],
    terminalsByStoreId: {
      s1: [{ id: 'r1', displayName: 'R1' }, { id: 'r2', displayName: 'R2' }, { id: 'r3', displayName: 'R3' }],
      s2: [{ id: 'r4', displayName: 'R4' }],
    },
    staffByStoreId: { s2: [{ id: 'u1', fullName: 'A', role: 3 }, { id: 'u2', fullName: 'B', role: 2 }] },
    binding: { storeId: 's1', registerId: 'r2' },
  };
  const choice = (change: Partial<ConnectChoice>): ConnectChoice => ({
    storeId: null,
    registerId: null,
    newRegister: false,
    registerName: 'Register 1',
    serialNumber: '',
    isPrimaryInventory: false,
    addUser: false,
    userFullName: '',
    userEmail: '',
    userRole: 3,
    userPassword: '',
    ...change,
  });

  it('counts stores, registers and users with a new register and a new user', () => {
    const chosen = choice({ storeId: 's2', newRegister: true, addUser: true, userFullName: 'C', userEmail: 'c@x', userPassword: 'pw-12345' });
    expect(bindCounts(enrolment, chosen)).toEqual({ stores: 2, registers: 5, users: 3 });
    expect(bindCounts(enrolment, choice({ storeId: 's1', registerId: 'r1' }))).toEqual({ stores: 2, registers: 4, users: 0 });
  });

  it('binds a new register and a complete new user; an existing register alone otherwise', () => {
    expect(
      bindBody(enrolment, choice({ storeId: 's2', newRegister: true, registerName: ' Till 9 ', serialNumber: ' ', isPrimaryInventory: true, addUser: true, userFullName: 'C', userEmail: ' c@x ', userRole: 2, userPassword: 'pw-12345' })),
    ).toEqual({
      tenantId: 'T1',
      storeId: 's2',
      registerId: null,
      registerDisplayName: 'Till 9',
      registerSerialHint: null,
      isPrimaryInventory: true,
      governanceApiUrl: null,
      newUser: { fullName: 'C', email: 'c@x', role: 2, password: 'pw-12345' },
    });
    expect(bindBody(enrolment, choice({ storeId: 's1', registerId: 'r1', addUser: true, userFullName: 'C' }))).toEqual({
      tenantId: 'T1',
      storeId: 's1',
      registerId: 'r1',
      registerDisplayName: null,
      registerSerialHint: null,
      isPrimaryInventory: null,
      governanceApiUrl: null,
      newUser: null,
    });
  });

  it.each([
    { binding: { storeId: 's1', registerId: 'r2' }, expected: { storeId: 's1', registerId: 'r2' } },
    { binding: { storeId: 's1' }, expected: { storeId: 's1', registerId: null } },
    // A register of another store is no preselection.
    { binding: { storeId: 's2', registerId: 'r2' }, expected: { storeId: 's2', registerId: null } },
    { binding: { registerId: 'r2' }, expected: { storeId: null, registerId: null } },
    { binding: null, expected: { storeId: null, registerId: null } },
  ])('preselects from the binding $binding', ({ binding, expected }) => {
    expect(preselection({ ...enrolment, binding })).toEqual(expected);
  });
});

describe('publish review', () => {
  it.each([
    { name: 'users but no stores', draft: { stores: [{ id: 's', name: 'S', terminals: [], staff: [{ id: 'u', fullName: 'U' }] }] }, counts: { stores: 1, registers: 1, users: 1 } },
    { name: 'nothing', draft: { stores: [] }, counts: null },
    { name: 'no draft', draft: null, counts: null },
    {
      name: 'two stores',
      draft: { stores: [{ id: 'a', name: 'A', terminals: [{ id: 't1', displayName: 'R1' }, { id: 't2', displayName: 'R2' }], staff: [] }, { id: 'b', name: 'B' }] },
      counts: { stores: 2, registers: 2, users: 0 },
    },
  ])('counts $name', ({ draft, counts }) => {
    expect(reviewCounts(draft)).toEqual(counts);
  });
});

describe('cloud note', () => {
  it.each([
    { status: { cloudConfigured: false, governanceConfig: { envPathHint: 'embedded .env', missingEnv: ['A'] } }, note: null },
    { status: { cloudConfigured: true, governanceConfig: { envPathHint: '/etc/pos.env' } }, note: null },
    { status: { cloudConfigured: false, governanceConfig: { envPathHint: '/etc/pos.env', missingEnv: ['A', 'B'] } }, note: { names: 'A, B', path: '/etc/pos.env' } },
    {
      status: { cloudConfigured: false },
      note: { names: 'CLOUDFLARE_ACCOUNT_ID, CLOUDFLARE_API_TOKEN', path: 'src/industry/Retail/pos.desktop/src-webshell/.env' },
    },
  ])('$status gives $note', ({ status, note }) => {
    expect(cloudSetupNote(status)).toEqual(note);
  });
});
