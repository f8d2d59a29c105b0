import type { LiveRevision } from './liveRevision.svelte';

// The page's own line to the cloud's change announcements, used only outside the desktop shell
// (in the shell the till holds the cloud socket). It asks the till for a socket token, connects,
// pings to stay open and turns each "sync" message into a live-update signal; a failed token or a
// closed socket tries again after 1 s, doubling up to 30 s, back to 1 s once connected.

export const PING_MS = 25_000;
export const FIRST_RETRY_MS = 1000;
export const LONGEST_RETRY_MS = 30_000;
export const BROWSER_TERMINAL_ID = 'online-pos';

export interface SocketLike {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(text: string): void;
  close(): void;
}

export interface LiveSocketEnv {
  // The answer's `token` of GET {base}/sync/credential.
  fetchToken(base: string): Promise<string>;
  open(url: string): SocketLike;
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  // The cloud changed tenant settings: the register's settings and the features are read again.
  tenantSettingsChanged(): void;
}

export interface LiveSocketTarget {
  base: string;
  branchId: string;
  registerId: string;
  platform: string;
  appVersion: string;
}

// `{base}/sync/socket` with the seven keys, the web scheme turned into its socket scheme.
export function socketUrl(target: LiveSocketTarget, token: string): string {
  const url = new URL(`${target.base}/sync/socket`);
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = new URLSearchParams({
    branchId: target.branchId,
    terminalId: target.registerId || BROWSER_TERMINAL_ID,
    token,
    runtime: 'online',
    platform: target.platform,
    appVersion: target.appVersion,
    monitor: 'true',
  });
  url.search = query.toString();
  return url.toString();
}

// The text entity types of a "sync" message; null for any other message.
export function announcedTypes(data: unknown): string[] | null {
  if (typeof data !== 'string') return null;
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    return null;
  }
  const record = message !== null && typeof message === 'object' ? (message as Record<string, unknown>) : {};
  if (record.type !== 'sync') return null;
  const types = Array.isArray(record.entityTypes) ? record.entityTypes : [];
  return types.filter((type): type is string => typeof type === 'string');
}

export class LiveSocket {
  readonly #revision: LiveRevision;
  readonly #env: LiveSocketEnv;
  #target: LiveSocketTarget | null = null;
  #socket: SocketLike | null = null;
  #ping: unknown = null;
  #retry: unknown = null;
  #delay = FIRST_RETRY_MS;
  // Each start takes a new number; answers meant for an earlier start are dropped.
  #round = 0;

  constructor(revision: LiveRevision, env: LiveSocketEnv) {
    this.#revision = revision;
    this.#env = env;
  }

  get retryDelay(): number {
    return this.#delay;
  }

  start(target: LiveSocketTarget): void {
    this.stop();
    this.#target = target;
    this.#delay = FIRST_RETRY_MS;
    void this.#connect(this.#round);
  }

  stop(): void {
    this.#round += 1;
    this.#target = null;
    if (this.#retry !== null) this.#env.clearTimeout(this.#retry);
    this.#retry = null;
    this.#stopPing();
    const socket = this.#socket;
    this.#socket = null;
    if (socket) {
      socket.onclose = null;
      socket.onmessage = null;
      socket.close();
    }
    this.#revision.connected = false;
  }

  async #connect(round: number): Promise<void> {
    const target = this.#target;
    if (!target) return;
    let token: string;
    try {
      token = await this.#env.fetchToken(target.base);
    } catch {
      if (round === this.#round) this.#retryLater(round);
      return;
    }
    if (round !== this.#round) return;
    let socket: SocketLike;
    try {
      socket = this.#env.open(socketUrl(target, token));
    } catch {
      this.#retryLater(round);
      return;
    }
    this.#socket = socket;
    socket.onopen = () => {
      if (round !== this.#round) return;
      this.#revision.connected = true;
      this.#delay = FIRST_RETRY_MS;
      this.#stopPing();
      this.#ping = this.#env.setInterval(() => socket.send(JSON.stringify({ type: 'ping' })), PING_MS);
    };
    socket.onmessage = (event) => {
      const types = announcedTypes(event.data);
      if (types === null) return;
      this.#revision.signal(types);
      if (types.includes('tenantSetting')) this.#env.tenantSettingsChanged();
    };
    socket.onclose = () => {
      if (round !== this.#round) return;
      this.#socket = null;
      this.#stopPing();
      this.#revision.connected = false;
      this.#retryLater(round);
    };
    socket.onerror = () => {};
  }

  #retryLater(round: number): void {
    const wait = this.#delay;
    this.#delay = Math.min(this.#delay * 2, LONGEST_RETRY_MS);
    this.#retry = this.#env.setTimeout(() => {
      this.#retry = null;
      if (round === this.#round) void this.#connect(round);
    }, wait);
  }

  #stopPing(): void {
    if (this.#ping !== null) this.#env.clearInterval(this.#ping);
    this.#ping = null;
  }
}
