// The selling screens: while the register session is closed, these routes wait behind the
// open-register dialog.
export const GUARDED_PATHS: readonly string[] = ['/checkout', '/quick-order', '/orders'];

// The location less its query and fragment is guarded when it is a guarded path, ends with one,
// or holds one followed by "/" (a screen's own sub-route).
export function isGuardedPath(location: string): boolean {
  const path = location.split(/[?#]/, 1)[0];
  return GUARDED_PATHS.some((guarded) => path === guarded || path.endsWith(guarded) || path.includes(`${guarded}/`));
}
