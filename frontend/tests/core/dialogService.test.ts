import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  acquireOverlayLock,
  alert,
  answerDialog,
  confirm,
  dialogState,
  isOverlayBlocking,
  prompt,
  toast,
} from '../../src/core/dialogs/dialogService.svelte';
import { RowHighlight } from '../../src/core/focus/rowHighlight.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  answerDialog(false);
  dialogState.toasts = [];
  vi.useRealTimers();
});

describe('dialogs', () => {
  it('opens with the defaults of each kind', () => {
    void alert('Saved.');
    expect(dialogState.dialog).toMatchObject({ kind: 'alert', title: 'Notice', tone: 'info', confirmLabel: 'OK' });
    void confirm('Delete it?', { tone: 'danger', confirmLabel: 'Delete' });
    expect(dialogState.dialog).toMatchObject({
      kind: 'confirm',
      title: 'Confirm action',
      tone: 'danger',
      confirmLabel: 'Delete',
      cancelLabel: 'Cancel',
    });
    void prompt('Reason?', 'damaged');
    expect(dialogState.dialog).toMatchObject({
      kind: 'prompt',
      title: 'Input required',
      confirmLabel: 'Continue',
      cancelLabel: 'Cancel',
    });
    expect(dialogState.promptValue).toBe('damaged');
  });

  it('answers a prompt with the trimmed text, and Cancel with none', async () => {
    const typed = prompt('Reason?');
    dialogState.promptValue = '  broken seal  ';
    answerDialog(true);
    await expect(typed).resolves.toBe('broken seal');
    expect(dialogState.dialog).toBeNull();
    expect(dialogState.promptValue).toBe('');

    const cancelled = prompt('Reason?');
    dialogState.promptValue = 'x';
    answerDialog(false);
    await expect(cancelled).resolves.toBeNull();
  });

  it('lets a newer dialog take the screen and answers the displaced one as cancelled', async () => {
    const first = prompt('Reason?');
    dialogState.promptValue = 'half typed';
    const second = confirm('Void the sale?');
    await expect(first).resolves.toBeNull();
    expect(dialogState.dialog?.kind).toBe('confirm');
    expect(dialogState.promptValue).toBe('');
    answerDialog(true);
    await expect(second).resolves.toBe(true);
  });

  it('keeps the routed content blocked while a dialog is open or a lock is held', () => {
    expect(isOverlayBlocking()).toBe(false);
    void alert('x');
    expect(isOverlayBlocking()).toBe(true);
    answerDialog(true);
    const release = acquireOverlayLock();
    expect(isOverlayBlocking()).toBe(true);
    release();
    release();
    expect(dialogState.lockCount).toBe(0);
    expect(isOverlayBlocking()).toBe(false);
  });
});

describe('toasts', () => {
  it('removes a toast after 6 s, and one with an action after 12 s', () => {
    const plain = toast('Saved', 'success');
    const withAction = toast('Removed', 'info', { label: 'Undo', onClick: () => {} });
    expect(withAction).toBe(plain + 1);
    vi.advanceTimersByTime(5999);
    expect(dialogState.toasts.map((t) => t.id)).toEqual([plain, withAction]);
    vi.advanceTimersByTime(1);
    expect(dialogState.toasts.map((t) => t.id)).toEqual([withAction]);
    vi.advanceTimersByTime(5999);
    expect(dialogState.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(dialogState.toasts).toEqual([]);
  });
});

describe('row highlight', () => {
  it('marks a row on the next tick for 3600 ms; highlighting it again restarts the time', () => {
    const rows = new RowHighlight();
    rows.highlight('r1');
    expect(rows.highlightedId).toBeNull();
    vi.advanceTimersByTime(0);
    expect(rows.highlightedId).toBe('r1');
    vi.advanceTimersByTime(3000);
    rows.highlight('r1');
    expect(rows.highlightedId).toBeNull();
    vi.advanceTimersByTime(0);
    expect(rows.highlightedId).toBe('r1');
    vi.advanceTimersByTime(3599);
    expect(rows.highlightedId).toBe('r1');
    vi.advanceTimersByTime(1);
    expect(rows.highlightedId).toBeNull();
  });

  it('ignores an empty id, and a newer row cancels the older one\'s clearing', () => {
    const rows = new RowHighlight(1000);
    rows.highlight('');
    vi.advanceTimersByTime(0);
    expect(rows.highlightedId).toBeNull();
    rows.highlight('a');
    vi.advanceTimersByTime(900);
    rows.highlight('b');
    vi.advanceTimersByTime(0);
    vi.advanceTimersByTime(200);
    expect(rows.highlightedId).toBe('b');
    expect(rows.isHighlighted('b')).toBe(true);
  });
});
