import { invoke } from '../../webshell/core';
import { isWebshell } from '../../webshell/webshell';

// The till's API listens on 5000 unless that port was taken; the shell knows the real one.
export const SHELL_DEFAULT_API_BASE = 'http://localhost:5000/api';

// The local API's address (no trailing "/"), shared by every client of the page. Each request
// reads it when it is sent, so requests made before the shell answered use port 5000.
export class ApiBase {
  #shellBase = SHELL_DEFAULT_API_BASE;
  #portQuestion: Promise<void> | null = null;
  readonly #askPort: () => Promise<unknown>;

  constructor(askPort: () => Promise<unknown> = () => invoke('get_api_port')) {
    this.#askPort = askPort;
  }

  current(): string {
    if (isWebshell()) return this.#shellBase;
    if (typeof window === 'undefined') return '/api';
    return `${window.location.origin}/api`;
  }

  // Asked once per page; every caller waits on the same question. A failed question leaves 5000.
  askShellForPort(): Promise<void> {
    if (!isWebshell()) return Promise.resolve();
    this.#portQuestion ??= this.#askPort().then(
      (port) => this.applyPort(port),
      () => undefined,
    );
    return this.#portQuestion;
  }

  // Only a whole port number moves the address; 0, a text or anything else leaves it.
  applyPort(port: unknown): void {
    if (typeof port !== 'number' || !Number.isInteger(port) || port <= 0 || port > 65535) return;
    const url = new URL(this.#shellBase);
    if (url.port === String(port)) return;
    url.port = String(port);
    this.#shellBase = url.toString().replace(/\/$/, '');
  }
}

export const apiBase = new ApiBase();
