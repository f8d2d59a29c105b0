// The page's one dialog and toast service. One dialog is on screen at a time: a request made
// while another dialog is open takes the screen, and the request it displaces answers as if it
// had been cancelled, so that no caller waits for ever.

export type DialogKind = 'alert' | 'confirm' | 'prompt';
export type DialogTone = 'info' | 'danger' | 'success' | 'warning';

export interface OpenDialog {
  kind: DialogKind;
  title: string;
  message: string;
  tone: DialogTone;
  confirmLabel: string;
  cancelLabel: string;
  defaultValue: string;
  placeholder: string;
}

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: number;
  message: string;
  tone: DialogTone;
  action: ToastAction | null;
}

export interface DialogOptions {
  title?: string;
  tone?: DialogTone;
  confirmLabel?: string;
  cancelLabel?: string;
}

export interface PromptOptions extends DialogOptions {
  placeholder?: string;
}

export const TOAST_MS = 6000;
export const TOAST_WITH_ACTION_MS = 12000;

export const dialogState = $state({
  dialog: null as OpenDialog | null,
  promptValue: '',
  lockCount: 0,
  toasts: [] as Toast[],
});

// How the open dialog answers: `confirmed` false is Cancel, Escape or being displaced.
let settleOpen: ((confirmed: boolean, text: string) => void) | null = null;
let nextToastId = 1;

function open<T>(dialog: OpenDialog, answer: (confirmed: boolean, text: string) => T): Promise<T> {
  return new Promise<T>((resolve) => {
    settleOpen?.(false, '');
    settleOpen = (confirmed, text) => resolve(answer(confirmed, text));
    dialogState.dialog = dialog;
    dialogState.promptValue = dialog.defaultValue;
  });
}

// Called by the dialog host: the confirm button (true) or Cancel and Escape (false).
export function answerDialog(confirmed: boolean): void {
  const settle = settleOpen;
  const text = dialogState.promptValue.trim();
  settleOpen = null;
  dialogState.dialog = null;
  dialogState.promptValue = '';
  settle?.(confirmed, text);
}

export function alert(message: string, options: DialogOptions = {}): Promise<void> {
  return open(
    {
      kind: 'alert',
      title: options.title ?? 'Notice',
      message,
      tone: options.tone ?? 'info',
      confirmLabel: options.confirmLabel ?? 'OK',
      cancelLabel: options.cancelLabel ?? 'Cancel',
      defaultValue: '',
      placeholder: '',
    },
    () => undefined,
  );
}

// True only when the cashier confirmed.
export function confirm(message: string, options: DialogOptions = {}): Promise<boolean> {
  return open(
    {
      kind: 'confirm',
      title: options.title ?? 'Confirm action',
      message,
      tone: options.tone ?? 'info',
      confirmLabel: options.confirmLabel ?? 'Confirm',
      cancelLabel: options.cancelLabel ?? 'Cancel',
      defaultValue: '',
      placeholder: '',
    },
    (confirmed) => confirmed,
  );
}

// The trimmed text, or null when cancelled.
export function prompt(message: string, defaultValue = '', options: PromptOptions = {}): Promise<string | null> {
  return open(
    {
      kind: 'prompt',
      title: options.title ?? 'Input required',
      message,
      tone: options.tone ?? 'info',
      confirmLabel: options.confirmLabel ?? 'Continue',
      cancelLabel: options.cancelLabel ?? 'Cancel',
      defaultValue,
      placeholder: options.placeholder ?? '',
    },
    (confirmed, text) => (confirmed ? text : null),
  );
}

export function dismissToast(id: number): void {
  dialogState.toasts = dialogState.toasts.filter((toast) => toast.id !== id);
}

// A toast with an action stays twice as long, so the cashier has time to reach the button.
export function toast(message: string, tone: DialogTone = 'info', action: ToastAction | null = null): number {
  const id = nextToastId++;
  dialogState.toasts = [...dialogState.toasts, { id, message, tone, action }];
  setTimeout(() => dismissToast(id), action ? TOAST_WITH_ACTION_MS : TOAST_MS);
  return id;
}

// Takes the screen from the routed content until released; releasing twice counts once.
export function acquireOverlayLock(): () => void {
  dialogState.lockCount += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    dialogState.lockCount = Math.max(0, dialogState.lockCount - 1);
  };
}

// While true the application's routed content is inert.
export function isOverlayBlocking(): boolean {
  return dialogState.dialog !== null || dialogState.lockCount > 0;
}

// The service as the shared screens receive it.
export const dialogs = { alert, confirm, prompt, toast, dismissToast };
export type Dialogs = typeof dialogs;
