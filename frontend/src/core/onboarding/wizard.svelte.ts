import type {
  DraftStore,
  DraftTerminal,
  DraftView,
  Enrolment,
  OnboardingApi,
  OnboardingStatus,
} from '../api/resources/onboarding';
import { screenMessage, UNEXPECTED_ERROR } from '../api/errorMessages';
import type { DialogOptions } from '../dialogs/dialogService.svelte';
import type { WizardChoices } from './wizardChoices';
import {
  addUserBody,
  addUserError,
  bindBody,
  bindCounts,
  type AddUserFields,
  type ConnectChoice,
  type CreateFields,
  createFieldsFrom,
  createPublishBody,
  createStepError,
  emptyAddUser,
  type ImportCounts,
  locationReady,
  ownerOptionalFor,
  preselection,
  setupCodeReady,
  startMode,
  suggestTenantId,
  type WizardMode,
} from './wizardRules';

export interface ModuleChoice {
  key: string;
  label: string;
  description?: string;
  required?: boolean;
}

export interface ModuleChoices {
  // One checkbox each, in this order.
  items: readonly ModuleChoice[];
  // The selection a new tenant of the industry starts with.
  recommended: readonly string[];
}

export interface WizardServices {
  api: OnboardingApi;
  // Ends the session held in this page only; the till is not told.
  logout(): void;
  preloadIndustryVertical(industry: unknown): boolean;
  prepareOnboardedIndustry(status: OnboardingStatus): boolean;
  confirm(message: string, options?: DialogOptions): Promise<boolean>;
  navigate(path: string): unknown;
  modules(industry: number): ModuleChoices;
  choices: WizardChoices;
  // The tenant ID suggestion carries the month the page was loaded in.
  loadedAt: Date;
}

// Answers true when it handed the till over to another industry application.
export type CompletionCallback = (status: OnboardingStatus) => unknown;

export interface StoreForm {
  name: string;
  city: string;
  address: string;
  phone: string;
}

export interface RegisterForm {
  displayName: string;
  serialHint: string;
  isPrimaryInventory: boolean;
}

const emptyStoreForm = (): StoreForm => ({ name: '', city: '', address: '', phone: '' });
const emptyRegisterForm = (): RegisterForm => ({ displayName: 'Register 1', serialHint: '', isPrimaryInventory: false });

function emptyChoice(): ConnectChoice {
  return {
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
  };
}

const orNull = (value: string) => (value.trim() === '' ? null : value.trim());

// The state of one showing of the set-up wizard: which panel is up, what has been typed, and the
// requests behind each button. One busy flag covers every action; a failure keeps the panel and
// its fields and shows one error text until the next action.
export class OnboardingWizardModel {
  mode = $state<WizardMode>('pick');
  status = $state.raw<OnboardingStatus | null>(null);
  error = $state('');
  busy = $state(false);

  create = $state<CreateFields>(createFieldsFrom(null));
  createStep = $state(0);
  tenantIdByHand = $state(false);
  ownerOptional = $state(false);
  moduleKeys = $state<string[]>([]);

  code = $state('');
  enrolment = $state.raw<Enrolment | null>(null);
  connectStep = $state(0);
  choice = $state<ConnectChoice>(emptyChoice());
  connected = $state.raw<{ status: OnboardingStatus; counts: ImportCounts } | null>(null);

  editorDraft = $state.raw<DraftView | null>(null);
  countsDraft = $state.raw<DraftView | null>(null);
  skipForNow = $state(false);
  storeForm = $state<StoreForm | null>(null);
  registerFormStore = $state<string | null>(null);
  registerForm = $state<RegisterForm>(emptyRegisterForm());
  userFormStore = $state<string | null>(null);
  userForm = $state<AddUserFields>(emptyAddUser());

  syncing = $state(false);
  syncMessage = $state('');

  readonly services: WizardServices;
  readonly #onComplete: CompletionCallback;

  constructor(status: OnboardingStatus | null, services: WizardServices, onComplete: CompletionCallback) {
    this.services = services;
    this.#onComplete = onComplete;
    this.status = status;
    this.mode = startMode(status?.state);
  }

  // Runs once the wizard is on screen.
  start(): void {
    if (this.mode === 'publish') void this.enterPublish();
  }

  async #run(work: () => Promise<void>): Promise<boolean> {
    if (this.busy) return false;
    this.error = '';
    this.busy = true;
    try {
      await work();
      return true;
    } catch (error) {
      this.error = screenMessage(error, UNEXPECTED_ERROR);
      return false;
    } finally {
      this.busy = false;
    }
  }

  // After a publish, a bind or "Continue to login".
  async #finish(status: OnboardingStatus): Promise<void> {
    this.services.logout();
    this.status = status;
    if (status?.state === 'Bound') {
      if ((await this.#onComplete(status)) === true) return;
      this.mode = 'done';
    } else if (status?.state === 'LocalDraft' || status?.state === 'Failed') {
      await this.enterPublish();
    }
  }

  // ---- Pick panel ----

  openConnect(): void {
    this.error = '';
    this.code = '';
    this.enrolment = null;
    this.connectStep = 0;
    this.choice = emptyChoice();
    this.connected = null;
    this.mode = 'connect';
  }

  openCreate(): void {
    this.error = '';
    this.create = createFieldsFrom(this.status);
    this.tenantIdByHand = typeof this.status?.tenantId === 'string' && this.status.tenantId !== '';
    this.ownerOptional = ownerOptionalFor(this.status?.state);
    this.createStep = 0;
    this.resetModules();
    if (!this.tenantIdByHand) this.create.tenantId = suggestTenantId(this.create.businessName, this.services.loadedAt);
    this.mode = 'create';
  }

  // ---- Create road ----

  get moduleChoices(): ModuleChoices {
    return this.services.modules(this.create.industry);
  }

  setBusinessName(name: string): void {
    this.create.businessName = name;
    if (!this.tenantIdByHand) this.create.tenantId = suggestTenantId(name, this.services.loadedAt);
  }

  setTenantId(value: string): void {
    this.create.tenantId = value;
    this.tenantIdByHand = true;
  }

  autoTenantId(): void {
    this.tenantIdByHand = false;
    this.create.tenantId = suggestTenantId(this.create.businessName, this.services.loadedAt);
  }

  setIndustry(industry: number): void {
    this.create.industry = industry;
    this.resetModules();
  }

  resetModules(): void {
    this.moduleKeys = [...this.services.modules(this.create.industry).recommended];
  }

  toggleModule(key: string, on: boolean): void {
    if (this.moduleChoices.items.find((item) => item.key === key)?.required) return;
    const rest = this.moduleKeys.filter((entry) => entry !== key);
    this.moduleKeys = on ? [...rest, key] : rest;
  }

  isModuleChecked(key: string): boolean {
    return this.moduleKeys.includes(key) || this.moduleChoices.items.some((item) => item.key === key && item.required);
  }

  createBack(): void {
    this.error = '';
    if (this.createStep === 0) this.mode = 'pick';
    else this.createStep -= 1;
  }

  async createNext(): Promise<void> {
    if (this.busy) return;
    const failure = createStepError(this.createStep, this.create, this.ownerOptional);
    this.error = failure ?? '';
    if (failure) return;
    if (this.createStep < 2) {
      this.createStep += 1;
      return;
    }
    const industry = this.create.industry;
    // Required modules stay on whatever the selection says.
    const required = this.moduleChoices.items.filter((item) => item.required).map((item) => item.key);
    const keys = [...this.moduleKeys, ...required.filter((key) => !this.moduleKeys.includes(key))];
    const body = createPublishBody(this.create, keys);
    await this.#run(async () => {
      this.services.preloadIndustryVertical(industry);
      await this.#finish(await this.services.api.publish(body));
    });
  }

  // ---- Connect road ----

  get codeReady(): boolean {
    return setupCodeReady(this.code);
  }

  async submitCode(): Promise<void> {
    if (!this.codeReady) return;
    const code = this.code.trim();
    await this.#run(async () => {
      const enrolment = await this.services.api.enroll(code);
      this.services.preloadIndustryVertical(enrolment.tenant?.industry);
      this.enrolment = enrolment;
      this.code = '';
      const chosen = preselection(enrolment);
      this.choice = { ...emptyChoice(), ...chosen };
      this.connectStep = chosen.registerId ? 2 : 1;
    });
  }

  chooseStore(storeId: string): void {
    this.choice.storeId = storeId;
    this.choice.registerId = null;
  }

  chooseRegister(registerId: string): void {
    this.choice.registerId = registerId;
  }

  get locationReady(): boolean {
    return locationReady(this.choice);
  }

  locationContinue(): void {
    if (!this.locationReady) {
      this.error = 'Select a store and register to continue.';
      return;
    }
    this.error = '';
    this.connectStep = 2;
  }

  confirmBack(): void {
    this.error = '';
    this.choice = emptyChoice();
    this.connectStep = 1;
  }

  async bind(): Promise<void> {
    const enrolment = this.enrolment;
    if (!enrolment) return;
    const choice = $state.snapshot(this.choice);
    await this.#run(async () => {
      const status = await this.services.api.bindExisting(bindBody(enrolment, choice));
      const counts = bindCounts(enrolment, choice);
      this.services.prepareOnboardedIndustry(status);
      this.status = status;
      this.connected = { status, counts };
    });
  }

  async continueToLogin(): Promise<void> {
    const connected = this.connected;
    if (connected) await this.#run(() => this.#finish(connected.status));
  }

  // ---- Publish review ----

  async enterPublish(): Promise<void> {
    this.mode = 'publish';
    this.editorDraft = null;
    this.countsDraft = null;
    this.storeForm = null;
    this.registerFormStore = null;
    this.userFormStore = null;
    await this.#loadDrafts();
  }

  // Two reads: the summary's counts go quietly without theirs, the editor shows its failure.
  async #loadDrafts(): Promise<void> {
    try {
      this.countsDraft = await this.services.api.draft();
    } catch {
      this.countsDraft = null;
    }
    try {
      this.editorDraft = await this.services.api.draft();
    } catch (error) {
      this.error = screenMessage(error, UNEXPECTED_ERROR);
    }
  }

  #edit(work: () => Promise<void>): Promise<boolean> {
    return this.#run(async () => {
      await work();
      await this.#loadDrafts();
    });
  }

  openStoreForm(): void {
    this.storeForm = emptyStoreForm();
  }

  async addStore(): Promise<void> {
    const form = this.storeForm;
    if (!form || form.name.trim() === '') return;
    const body = { name: form.name.trim(), city: orNull(form.city), address: orNull(form.address), phoneNumber: orNull(form.phone) };
    await this.#edit(async () => {
      await this.services.api.addDraftStore(body);
      this.storeForm = null;
    });
  }

  async removeStore(store: DraftStore): Promise<void> {
    const count = store.terminals?.length ?? 0;
    const message = `Remove store "${store.name}" and its ${count} register(s) from the draft?`;
    if (!(await this.services.confirm(message, { tone: 'danger' }))) return;
    await this.#edit(() => this.services.api.removeDraftStore(store.id));
  }

  openRegisterForm(storeId: string): void {
    this.registerForm = emptyRegisterForm();
    this.registerFormStore = storeId;
  }

  async addRegister(): Promise<void> {
    const storeId = this.registerFormStore;
    const form = this.registerForm;
    if (!storeId || form.displayName.trim() === '') return;
    const body = {
      displayName: form.displayName.trim(),
      serialHint: orNull(form.serialHint),
      isPrimaryInventory: form.isPrimaryInventory,
    };
    await this.#edit(async () => {
      await this.services.api.addDraftRegister(storeId, body);
      this.registerForm = emptyRegisterForm();
      this.registerFormStore = null;
    });
  }

  async removeRegister(register: DraftTerminal): Promise<void> {
    const message = `Remove register "${register.displayName}" from the draft?`;
    if (!(await this.services.confirm(message, { tone: 'danger' }))) return;
    await this.#edit(() => this.services.api.removeDraftRegister(register.id));
  }

  async useAsThisRegister(storeId: string, register: DraftTerminal): Promise<void> {
    await this.#edit(async () => {
      this.status = await this.services.api.chooseThisRegister({ storeId, registerId: register.id });
    });
  }

  openUserForm(storeId: string): void {
    this.userForm = emptyAddUser();
    this.userFormStore = storeId;
  }

  get userFormBlocked(): boolean {
    return this.busy || this.userForm.fullName.trim() === '' || this.userForm.email.trim() === '';
  }

  async addUser(): Promise<void> {
    const storeId = this.userFormStore;
    if (!storeId || this.busy) return;
    const failure = addUserError(this.userForm);
    this.error = failure ?? '';
    if (failure) return;
    const body = addUserBody(this.userForm);
    await this.#edit(async () => {
      await this.services.api.addDraftStaff(storeId, body);
      this.userForm = emptyAddUser();
      this.userFormStore = null;
    });
  }

  async removeUser(storeId: string, staffId: string): Promise<void> {
    if (!(await this.services.confirm('Remove this user from the draft?', { tone: 'danger' }))) return;
    await this.#edit(() => this.services.api.removeDraftStaff(storeId, staffId));
  }

  async startOver(): Promise<void> {
    if (!(await this.services.confirm('Discard the current draft and start over?', { tone: 'danger' }))) return;
    await this.#run(async () => {
      const status = await this.services.api.reset();
      this.services.logout();
      this.status = status;
      this.mode = 'pick';
    });
  }

  goToLogin(): void {
    this.services.navigate('/login');
  }

  async createTenant(): Promise<void> {
    const industry = this.status?.industry;
    await this.#run(async () => {
      this.services.preloadIndustryVertical(industry);
      await this.#finish(await this.services.api.publish({}));
    });
  }

  // ---- Done panel ----

  async syncUsers(): Promise<void> {
    if (this.syncing) return;
    this.error = '';
    this.syncMessage = '';
    this.syncing = true;
    try {
      const answer = await this.services.api.syncGovernanceStaff();
      const count = Number(answer?.importedStaffCount ?? 0);
      this.syncMessage = count === 0 ? 'No new users to import.' : `Updated ${count} user(s).`;
    } catch (error) {
      this.error = screenMessage(error, UNEXPECTED_ERROR);
    } finally {
      this.syncing = false;
    }
  }

  openPos(): void {
    this.services.navigate('/dashboard');
  }
}
