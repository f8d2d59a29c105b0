// Whether the till can reach the cloud, one flag for the page: unknown until the sync status
// poll says, false from the moment the browser reports the network gone. Receipt printing asks it
// before it waits for fiscal particulars that only arrive through the cloud.

export interface ReachabilityPage {
  addEventListener(type: 'offline', listener: () => void): void;
  navigator?: { onLine?: boolean };
}

export class CloudReachability {
  #reachable: boolean | null = null;
  #installed = false;
  readonly #page: () => ReachabilityPage | undefined;

  constructor(page: () => ReachabilityPage | undefined = () => (typeof window === 'undefined' ? undefined : window)) {
    this.#page = page;
  }

  get value(): boolean | null {
    this.#install();
    return this.#reachable;
  }

  // Only a boolean counts: a sync answer's odd value must not flip the flag.
  set(value: unknown): void {
    this.#install();
    if (typeof value === 'boolean') this.#reachable = value;
  }

  isOffline(): boolean {
    this.#install();
    return this.#page()?.navigator?.onLine === false || this.#reachable === false;
  }

  shouldWaitForCloud(wanted: boolean): boolean {
    return wanted && !this.isOffline();
  }

  // The online event changes nothing: only the sync poll says the cloud answers again.
  #install(): void {
    if (this.#installed) return;
    const page = this.#page();
    if (!page) return;
    this.#installed = true;
    page.addEventListener('offline', () => {
      this.#reachable = false;
    });
  }
}

export const cloudReachability = new CloudReachability();
