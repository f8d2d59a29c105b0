// placeholder: the dialog service and the overlay lock come with issue 39 ("Window frame,
// display scale, dialogs and focus; notifications and the update notice"). While a dialog is
// open or the lock is held the routed content must ignore the pointer.
export const overlayLock = $state({ openDialogs: 0, lockCount: 0 });

export function isOverlayBlocking(): boolean {
  return overlayLock.openDialogs > 0 || overlayLock.lockCount > 0;
}
