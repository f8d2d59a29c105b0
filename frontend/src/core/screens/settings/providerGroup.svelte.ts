import { screenMessage } from '../../api/errorMessages';
import type { PaymentProvider, PaymentProvidersApi } from '../../api/resources/paymentProviders';

export const PROVIDERS_LOAD_FAILED = 'Failed to load payment providers';
export const PROVIDER_SAVE_FAILED = 'Failed to save payment provider';
export const PROVIDER_MODES = ['cash', 'manual-card', 'qr-wallet', 'bank-transfer', 'gift-card', 'store-credit',
  'offline-manual', 'gateway'] as const;

export interface ProviderDraft {
  label: string;
  method: number;
  mode: string;
  isActive: boolean;
}

// The tender providers of the payments tab: the list, the chosen one and its edited fields.
export class ProviderGroup {
  providers = $state.raw<PaymentProvider[]>([]);
  chosenKey = $state('');
  draft = $state<ProviderDraft>({ label: '', method: 1, mode: 'offline-manual', isActive: true });
  loading = $state(false);
  saving = $state(false);
  error = $state('');
  readonly #api: PaymentProvidersApi;

  constructor(api: PaymentProvidersApi) {
    this.#api = api;
  }

  get chosen(): PaymentProvider | undefined {
    return this.providers.find((provider) => provider.providerKey === this.chosenKey);
  }

  async load(): Promise<void> {
    this.loading = true;
    this.error = '';
    try {
      this.providers = await this.#api.list();
      if (!this.chosen) this.choose(this.providers[0]?.providerKey ?? '');
    } catch (failure) {
      this.error = screenMessage(failure, PROVIDERS_LOAD_FAILED);
    } finally {
      this.loading = false;
    }
  }

  choose(key: string): void {
    this.chosenKey = key;
    const provider = this.chosen;
    this.draft = {
      label: provider?.label ?? '',
      method: provider?.method ?? 1,
      mode: provider?.mode ?? 'offline-manual',
      isActive: provider?.isActive ?? true,
    };
  }

  // The provider's own settings travel back untouched.
  async save(): Promise<void> {
    const provider = this.chosen;
    if (!provider || this.saving) return;
    this.saving = true;
    this.error = '';
    try {
      const label = this.draft.label.trim();
      const method = Number.isFinite(this.draft.method) && this.draft.method >= 1 ? Math.trunc(this.draft.method) : 1;
      await this.#api.save({
        providerKey: provider.providerKey,
        label: label === '' ? provider.providerKey : label,
        method,
        mode: this.draft.mode,
        isActive: this.draft.isActive,
        settings: provider.settings,
      });
      await this.load();
      this.choose(provider.providerKey);
    } catch (failure) {
      this.error = screenMessage(failure, PROVIDER_SAVE_FAILED);
    } finally {
      this.saving = false;
    }
  }
}
