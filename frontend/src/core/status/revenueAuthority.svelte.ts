import type { SettingsApi } from '../api/resources/settings';

// The revenue authority the terminal reports to, for the footer: the label cached from the last
// settings read shows at once, then the register's settings replace it.

export const AUTHORITY_LABELS: Readonly<Record<number, string>> = Object.freeze({
  1: 'FBR',
  2: 'BRA',
  3: 'SRB',
  4: 'KPRA',
  5: 'PRA',
});
export const DEFAULT_AUTHORITY_LABEL = 'FBR';
export const AUTHORITY_FALLBACK = 'Revenue authority';

export function authorityLabel(code: number): string {
  return AUTHORITY_LABELS[code] ?? DEFAULT_AUTHORITY_LABEL;
}

export const authorityCacheKey = (slug: string) => `pos:${slug}:revenue-authority-label`;

export interface AuthorityEnv {
  settings: Pick<SettingsApi, 'forRegister'>;
  storage(): Pick<Storage, 'getItem' | 'setItem'> | null;
  warn(message: string, error: unknown): void;
}

export class RevenueAuthority {
  label = $state<string | null>(null);
  readonly #slug: string;
  readonly #env: AuthorityEnv;
  #round = 0;

  constructor(slug: string, env: AuthorityEnv) {
    this.#slug = slug;
    this.#env = env;
  }

  // The line the footer shows.
  get line(): string {
    return this.label ? `${this.label} POS terminal` : AUTHORITY_FALLBACK;
  }

  #cached(): string | null {
    try {
      const value = this.#env.storage()?.getItem(authorityCacheKey(this.#slug));
      return value ? value : null;
    } catch {
      return null;
    }
  }

  // Reads the register's settings while signed in with a register chosen; a later call (another
  // register, a sign-out) makes an earlier answer count for nothing.
  async load(token: string | null, registerId: string): Promise<void> {
    const round = ++this.#round;
    this.label = this.#cached();
    if (!token || !registerId) return;
    try {
      const settings = await this.#env.settings.forRegister(registerId);
      const code = settings.revenueAuthority;
      if (round !== this.#round || typeof code !== 'number' || !Number.isFinite(code)) return;
      const label = authorityLabel(code);
      try {
        this.#env.storage()?.setItem(authorityCacheKey(this.#slug), label);
      } catch {
        // A refused storage only costs the label at the next start.
      }
      this.label = label;
    } catch (error) {
      this.#env.warn('Revenue authority label failed', error);
    }
  }
}
