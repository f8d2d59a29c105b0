import { screenMessage } from '../../api/errorMessages';
import type { SettingsApi } from '../../api/resources/settings';
import { createRowHighlight, type RowHighlight } from '../../focus/rowHighlight.svelte';
import {
  cacheCopy,
  completeSection,
  defaultSettings,
  normaliseSettings,
  type SectionName,
  type Settings,
} from './settingsModel';

export const LOAD_FAILED = 'Failed to load settings';
export const SAVE_FAILED = 'Failed to save settings';
export const SETTINGS_ROW = 'settings';

// The sections a remote change of the tenant's settings replaces.
export type TenantSection = 'tax' | 'session' | 'pricing';

export interface SettingsStoreDeps {
  api: Pick<SettingsApi, 'forRegister' | 'save'>;
  // Local storage key of a register's cached settings: this prefix and the register id.
  cachePrefix: string;
  tenantSections: readonly TenantSection[];
  isOwner(): boolean;
  storage(): Storage | undefined;
}

const copy = (settings: Settings): Settings => JSON.parse(JSON.stringify(settings)) as Settings;

// One register's settings while the screen is open: the working copy the fields edit, the
// pristine copy last read or saved, and the last copy of each register in local storage.
export class SettingsStore {
  settings = $state.raw<Settings>(defaultSettings());
  pristine = $state.raw<Settings>(defaultSettings());
  loading = $state(false);
  saving = $state(false);
  error = $state('');
  readonly highlight: RowHighlight = createRowHighlight();
  readonly #deps: SettingsStoreDeps;
  #registerId = $state('');
  #seenRevision: number | null = null;

  constructor(deps: SettingsStoreDeps) {
    this.#deps = deps;
  }

  get registerId(): string {
    return this.#registerId;
  }

  get hasUnsavedChanges(): boolean {
    return JSON.stringify(this.settings) !== JSON.stringify(this.pristine);
  }

  async select(registerId: string): Promise<void> {
    this.#registerId = registerId;
    if (registerId === '') {
      this.loading = false;
      this.error = '';
      this.#setBoth(defaultSettings());
      return;
    }
    const cached = this.#readCache(registerId);
    if (cached) this.#setBoth(cached);
    else {
      this.#setBoth(defaultSettings(registerId));
      this.#writeCache(this.settings);
    }
    this.loading = true;
    this.error = '';
    try {
      const answer = normaliseSettings(await this.#deps.api.forRegister(registerId));
      if (this.#registerId !== registerId) return;
      this.#setBoth(answer);
      this.#writeCache(answer);
    } catch (failure) {
      if (this.#registerId === registerId) this.error = screenMessage(failure, LOAD_FAILED);
    } finally {
      if (this.#registerId === registerId) this.loading = false;
    }
  }

  // The live-update counter of the tenant's settings; a rise past the first one seen rereads the
  // tenant-wide sections.
  noteRevision(revision: number): void {
    const seen = this.#seenRevision;
    this.#seenRevision = revision;
    if (seen !== null && revision > seen) void this.refreshTenantSections();
  }

  async refreshTenantSections(): Promise<void> {
    const registerId = this.#registerId;
    if (registerId === '') return;
    let answer: Settings;
    try {
      answer = normaliseSettings(await this.#deps.api.forRegister(registerId));
    } catch {
      return;
    }
    if (this.#registerId !== registerId) return;
    const take = (settings: Settings): Settings => {
      const next = { ...settings };
      for (const section of this.#deps.tenantSections) next[section] = answer[section];
      return next;
    };
    this.settings = take(this.settings);
    this.pristine = take(this.pristine);
    this.#writeCache(this.settings);
  }

  setField(field: string, value: unknown): void {
    this.settings = { ...this.settings, [field]: value };
  }

  setSectionField(section: SectionName, field: string, value: unknown): void {
    this.settings = { ...this.settings, [section]: { ...completeSection(section, this.settings[section]), [field]: value } };
  }

  setSection(section: SectionName, value: Record<string, unknown>): void {
    this.settings = { ...this.settings, [section]: value };
  }

  // The shell's own values of a section: taken into both copies, so they are no unsaved change.
  applyToBoth(section: SectionName, value: Record<string, unknown>): void {
    this.settings = { ...this.settings, [section]: value };
    this.pristine = { ...this.pristine, [section]: value };
  }

  async save(): Promise<boolean> {
    if (this.saving) return false;
    const registerId = this.#registerId;
    this.saving = true;
    this.error = '';
    try {
      const body: Record<string, unknown> = copy(this.settings);
      if (!this.#deps.isOwner()) delete body.branding;
      const answer = normaliseSettings(await this.#deps.api.save(body));
      if (this.#registerId !== registerId) return false;
      this.#setBoth(answer);
      this.#writeCache(answer);
      this.highlight.highlight(SETTINGS_ROW);
      return true;
    } catch (failure) {
      this.error = screenMessage(failure, SAVE_FAILED);
      return false;
    } finally {
      this.saving = false;
    }
  }

  dispose(): void {
    this.highlight.dispose();
  }

  #setBoth(settings: Settings): void {
    this.settings = settings;
    this.pristine = copy(settings);
  }

  #key(registerId: string): string {
    return `${this.#deps.cachePrefix}${registerId}`;
  }

  #readCache(registerId: string): Settings | null {
    try {
      const text = this.#deps.storage()?.getItem(this.#key(registerId));
      return text ? normaliseSettings(JSON.parse(text)) : null;
    } catch {
      return null;
    }
  }

  #writeCache(settings: Settings): void {
    if (this.#registerId === '') return;
    try {
      this.#deps.storage()?.setItem(this.#key(this.#registerId), JSON.stringify(cacheCopy(settings)));
    } catch {
      // A full or refused storage only loses the quick start of the next visit.
    }
  }
}
