// The bridge object that the shell puts on the window before any page script runs. Its
// presence is the one test, everywhere in the front end, of whether the page runs in the shell.
export interface WebshellInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  transformCallback?(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback?(id: number): void;
  metadata?: { currentWindow?: { label?: string } };
}

declare global {
  interface Window {
    __WEBSHELL_INTERNALS__?: WebshellInternals;
  }
}

export function webshellInternals(): WebshellInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__WEBSHELL_INTERNALS__;
}

export function requireInternals(): WebshellInternals {
  const internals = webshellInternals();
  if (!internals) throw new Error('The desktop shell is not available.');
  return internals;
}
