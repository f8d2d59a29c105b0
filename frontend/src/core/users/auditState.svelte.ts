import type { UsersApi } from '../api/resources/users';
import { auditEntries, type AuditEntry } from './auditEntries';

export const AUDIT_LOAD_FAILED = 'Audit log could not be loaded.';

// The audit screen's list: read when the screen opens and on "Refresh".
export class AuditState {
  entries = $state.raw<AuditEntry[]>([]);
  loading = $state(false);
  error = $state('');
  readonly #api: Pick<UsersApi, 'audit'>;

  constructor(api: Pick<UsersApi, 'audit'>) {
    this.#api = api;
  }

  async load(): Promise<void> {
    if (this.loading) return;
    this.loading = true;
    this.error = '';
    try {
      this.entries = auditEntries(await this.#api.audit());
    } catch (failure) {
      this.entries = [];
      const message = failure instanceof Error ? failure.message.trim() : '';
      this.error = message || AUDIT_LOAD_FAILED;
    } finally {
      this.loading = false;
    }
  }
}
