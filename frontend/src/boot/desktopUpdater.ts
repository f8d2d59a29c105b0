// placeholder: the background update check and its notice come with issue 39 ("Window frame,
// display scale, dialogs and focus; notifications and the update notice").
export function startDesktopUpdater(): void {}
