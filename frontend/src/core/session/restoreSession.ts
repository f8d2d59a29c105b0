// placeholder: the silent restore of a remembered session comes with issue 52 ("The local API
// client, sign-in and the session"); until then there is nothing to restore.
export function startSessionRestore(): Promise<void> {
  return Promise.resolve();
}
