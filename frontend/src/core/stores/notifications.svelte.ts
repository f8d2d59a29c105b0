// placeholder: the notifications store comes with issue 39 ("Window frame, display scale,
// dialogs and focus; notifications and the update notice"); it has nothing to clear yet.
export function clearAll(): void {}
