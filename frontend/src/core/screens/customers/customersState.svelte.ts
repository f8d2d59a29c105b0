import type { CustomerForm, CustomersApi } from '../../api/resources/customers';
import { CSV_TYPE } from '../../files/csv';
import { crmCsv, crmFileName, QUEUE_FILE_NAME, queueCsv } from './crmExport';
import {
  amountToCents,
  customerId,
  destinationOf,
  displayName,
  field,
  ordersOnlyProfile,
  readProfile,
  tagTexts,
  tagUnion,
  textField,
  type Entry,
  type Profile,
} from './customerReaders';
import type { ProgramsState } from './programsState.svelte';

// The customers tab: the search and its cards, the form, the open customer's profile and what
// can be done to it.

export const SEARCH_DELAY_MS = 250;
export const POINTS_PER_PRESS = 100;

export interface CustomersDeps {
  api: CustomersApi;
  programs: ProgramsState;
  // The sentence for a failed request, `fallback` when the answer says nothing better.
  readError: (error: unknown, fallback: string) => string;
  saveFile: (blob: Blob, fileName: string) => void;
  // Marks the card of a customer that was just opened.
  highlight: (id: string) => void;
}

const emptyForm = (): CustomerForm => ({ name: '', phoneNumber: '', email: '', address: '', smsNotificationsOptIn: true });

export class CustomersState {
  searchText = $state('');
  customers = $state.raw<Entry[]>([]);
  searching = $state(false);
  searchError = $state('');

  selected = $state.raw<Entry | null>(null);
  profile = $state.raw<Profile | null>(null);
  form = $state<CustomerForm>(emptyForm());
  formError = $state('');
  saving = $state(false);

  // What the last action on the open customer could not do.
  notice = $state('');
  busy = $state(false);
  creditAmount = $state('1000');
  tagInput = $state('');
  noteInput = $state('');
  consent = $state({ channel: 'sms', purpose: 'marketing', status: 'opted-in' });

  readonly #deps: CustomersDeps;
  #searchTimer: ReturnType<typeof setTimeout> | undefined;
  #searchRun = 0;
  #openRun = 0;

  constructor(deps: CustomersDeps) {
    this.#deps = deps;
  }

  get heading(): string {
    return this.searchText.trim() === '' ? 'All customers' : 'Matches';
  }

  get selectedId(): string {
    return this.selected ? customerId(this.selected) : '';
  }

  get emptyText(): string {
    if (this.searching) return 'Loading customers…';
    return this.searchText.trim() === '' ? 'No customers yet. Add your first one.' : 'No customers match your search.';
  }

  // A keystroke: the search runs once the typing has paused.
  typed(): void {
    clearTimeout(this.#searchTimer);
    this.#searchTimer = setTimeout(() => void this.search(), SEARCH_DELAY_MS);
  }

  // Enter or "Search": at once.
  searchNow(): Promise<void> {
    clearTimeout(this.#searchTimer);
    return this.search();
  }

  // A blank text lists the newest customers (the screen opens with them). Only the newest
  // search's answer is shown.
  async search(): Promise<void> {
    const run = ++this.#searchRun;
    const text = this.searchText;
    this.searchError = '';
    this.searching = true;
    try {
      const found = await this.#deps.api.searchRecords(text);
      if (run === this.#searchRun) this.customers = found;
    } catch (error) {
      if (run !== this.#searchRun) return;
      this.customers = [];
      this.searchError = this.#deps.readError(error, 'Failed to load customers');
    } finally {
      if (run === this.#searchRun) this.searching = false;
    }
  }

  newCustomer(): void {
    this.#openRun++;
    this.selected = null;
    this.profile = null;
    this.form = emptyForm();
    this.formError = '';
    this.notice = '';
  }

  // A card chosen from the list.
  choose(customer: Entry): Promise<void> {
    this.notice = '';
    return this.open(customer);
  }

  // Selects the customer, fills the form from it and reads its profile; when the profile cannot
  // be read, its orders alone.
  async open(customer: Entry): Promise<void> {
    const id = customerId(customer);
    if (this.selectedId !== id) this.profile = null;
    this.selected = customer;
    this.form = {
      name: displayName(customer),
      phoneNumber: textField(customer, 'phoneNumber'),
      email: textField(customer, 'email'),
      address: textField(customer, 'address'),
      smsNotificationsOptIn: field(customer, 'smsNotificationsOptIn') !== false,
    };
    this.formError = '';
    this.#deps.highlight(id);
    await this.#loadProfile(id);
  }

  async #loadProfile(id: string): Promise<void> {
    const run = ++this.#openRun;
    let profile: Profile;
    try {
      profile = readProfile(await this.#deps.api.profile(id));
    } catch {
      let orders: unknown = [];
      try {
        orders = await this.#deps.api.orders(id);
      } catch {
        // Neither could be read: the profile shows nothing rather than another customer's.
      }
      profile = ordersOnlyProfile(orders);
    }
    if (run !== this.#openRun) return;
    this.profile = profile;
    if (profile.customer && customerId(profile.customer) === id) this.selected = profile.customer;
  }

  // Creates the customer, or saves the open one's five form fields.
  async submit(): Promise<void> {
    if (this.saving) return;
    this.saving = true;
    this.formError = '';
    const editing = this.selected;
    try {
      const form = { ...this.form };
      const answer = editing ? await this.#deps.api.update(customerId(editing), form) : await this.#deps.api.createRecord(form);
      const saved = customerId(answer) !== '' ? answer : editing ? { ...editing, ...answer } : null;
      if (!saved) throw new Error('Failed to save customer');
      void this.search();
      await this.open(saved);
    } catch (error) {
      this.formError = this.#deps.readError(error, 'Failed to save customer');
    } finally {
      this.saving = false;
    }
  }

  // One change to the open customer. A refusal is shown and nothing the user typed is lost; a
  // done change reopens the customer, read afresh where `refetch`.
  async #act(fallback: string, write: (id: string) => Promise<void>, refetch = false): Promise<boolean> {
    const customer = this.selected;
    if (!customer || this.busy) return false;
    const id = customerId(customer);
    this.busy = true;
    this.notice = '';
    try {
      try {
        await write(id);
      } catch (error) {
        this.notice = this.#deps.readError(error, fallback);
        return false;
      }
      let fresh: Entry = customer;
      if (refetch) {
        try {
          fresh = await this.#deps.api.record(id);
        } catch {
          // The profile below reads the customer again anyway.
        }
        // The list's card shows the balances too: it follows the change made here.
        if (customerId(fresh) === id && fresh !== customer) {
          this.customers = this.customers.map((entry) => (customerId(entry) === id ? fresh : entry));
        } else {
          void this.search();
        }
      }
      if (this.selectedId === id) await this.open(customerId(fresh) === id ? fresh : customer);
      return true;
    } finally {
      this.busy = false;
    }
  }

  addPoints(): Promise<boolean> {
    return this.#act('Failed to add points', (id) => this.#deps.api.addPoints(id, POINTS_PER_PRESS), true);
  }

  changeCredit(direction: 'credit' | 'debit'): Promise<boolean> {
    const change = {
      direction,
      amountCents: amountToCents(this.creditAmount),
      reason: direction === 'credit' ? 'Manual credit' : 'Manual debit',
    };
    return this.#act('Failed to change store credit', (id) => this.#deps.api.changeStoreCredit(id, change), true);
  }

  saveConsent(): Promise<boolean> {
    const consent = { ...this.consent };
    return this.#act('Failed to save consent', (id) => this.#deps.api.saveConsent(id, consent));
  }

  async applyTags(): Promise<void> {
    const tags = tagUnion(this.profile ? tagTexts(this.profile) : [], this.tagInput);
    if (await this.#act('Failed to apply tags', (id) => this.#deps.api.setTags(id, tags))) this.tagInput = '';
  }

  async addNote(): Promise<void> {
    const note = this.noteInput.trim();
    if (note === '') return;
    if (await this.#act('Failed to add note', (id) => this.#deps.api.addNote(id, note, 'general'))) this.noteInput = '';
  }

  // The message for the open customer, with the template values and the shared text.
  queueBody(): Record<string, unknown> | null {
    if (!this.selected) return null;
    const { programs } = this.#deps;
    const body: Record<string, unknown> = { customerId: this.selectedId };
    const templateId = programs.firstTemplateId;
    if (templateId) body.templateId = templateId;
    return {
      ...body,
      channel: programs.template.channel,
      subject: programs.template.subject,
      destination: destinationOf(this.selected),
      body: programs.template.body,
      metadata: { source: 'customer-crm' },
    };
  }

  async queueMessage(): Promise<void> {
    const body = this.queueBody();
    if (!body || this.busy) return;
    await this.#change('Failed to queue the message', () => this.#deps.api.queueNotification(body));
  }

  async setNotificationStatus(notificationId: string, status: 'sent' | 'failed'): Promise<void> {
    if (notificationId === '' || this.busy) return;
    await this.#change('Failed to update the message', () => this.#deps.api.setNotificationStatus(notificationId, status));
  }

  // A change to the queue: then the programs and, with a customer open, its profile are read again.
  async #change(fallback: string, write: () => Promise<void>): Promise<void> {
    this.busy = true;
    this.notice = '';
    try {
      await write();
    } catch (error) {
      this.notice = this.#deps.readError(error, fallback);
      return;
    } finally {
      this.busy = false;
    }
    const id = this.selectedId;
    await Promise.all([this.#deps.programs.load(), id === '' ? Promise.resolve() : this.#loadProfile(id)]);
  }

  exportCrm(): void {
    if (!this.selected) return;
    const text = crmCsv(this.selected, this.profile);
    this.#deps.saveFile(new Blob([text], { type: CSV_TYPE }), crmFileName(this.selectedId));
  }

  exportQueue(): void {
    const text = queueCsv(this.profile?.notifications ?? [], this.#deps.programs.outbound);
    this.#deps.saveFile(new Blob([text], { type: CSV_TYPE }), QUEUE_FILE_NAME);
  }

  dispose(): void {
    clearTimeout(this.#searchTimer);
  }
}
