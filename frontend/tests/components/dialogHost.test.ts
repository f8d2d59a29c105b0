import { afterEach, describe, expect, it, vi } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import DialogHost from '../../src/core/dialogs/DialogHost.svelte';
import { alert, answerDialog, confirm, dialogState, prompt, toast } from '../../src/core/dialogs/dialogService.svelte';

afterEach(() => {
  answerDialog(false);
  dialogState.toasts = [];
  document.body.querySelectorAll('[data-under]').forEach((el) => el.remove());
});

// A button of the page below, where the overlay will be.
function pageButton() {
  const button = document.createElement('button');
  button.dataset.under = '';
  button.textContent = 'Below';
  button.style.cssText = 'position:fixed;left:20px;top:20px;width:200px;height:60px';
  const clicked = vi.fn();
  button.addEventListener('click', clicked);
  document.body.appendChild(button);
  return { button, clicked };
}

describe('dialog host', () => {
  it('keeps a click on the overlay from the button under it and from the page', async () => {
    const screen = await render(DialogHost);
    const { button, clicked } = pageButton();
    const pageClicks = vi.fn();
    document.addEventListener('click', pageClicks);
    const answered = confirm('Void the sale?', { tone: 'danger', confirmLabel: 'Void' });
    await expect.element(screen.getByRole('dialog')).toBeVisible();
    // The confirm button has the focus, and keeps it through a press on the backdrop.
    await expect.element(screen.getByRole('button', { name: 'Void' })).toHaveFocus();
    // force: the pointer goes to the button's place whatever covers it.
    await userEvent.click(button, { force: true });
    expect(clicked).not.toHaveBeenCalled();
    expect(pageClicks).not.toHaveBeenCalled();
    document.removeEventListener('click', pageClicks);
    expect(dialogState.dialog).not.toBeNull();
    await expect.element(screen.getByRole('button', { name: 'Void' })).toHaveFocus();
    await userEvent.keyboard('{Enter}');
    await expect(answered).resolves.toBe(true);
  });

  it('answers a prompt with Enter in its field, and Escape with none', async () => {
    const screen = await render(DialogHost);
    const typed = prompt('Why is it returned?', '', { placeholder: 'Reason' });
    const field = screen.getByPlaceholder('Reason');
    await expect.element(field).toHaveFocus();
    await userEvent.keyboard('  torn box  {Enter}');
    await expect(typed).resolves.toBe('torn box');

    const cancelled = prompt('Why?', 'draft');
    await expect.element(screen.getByRole('textbox')).toHaveValue('draft');
    await userEvent.keyboard('{Escape}');
    await expect(cancelled).resolves.toBeNull();
    expect(screen.container.querySelector('[data-pos-dialog-overlay]')).toBeNull();
  });

  it('shows an alert with its defaults and the toasts above the dialog layer', async () => {
    const screen = await render(DialogHost);
    const done = alert('Saved.');
    await expect.element(screen.getByRole('alertdialog')).toHaveTextContent('Notice');
    const undo = vi.fn();
    toast('Item removed', 'success', { label: 'Undo', onClick: undo });
    await userEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(undo).toHaveBeenCalledTimes(1);
    expect(dialogState.toasts).toEqual([]);
    await userEvent.click(screen.getByRole('button', { name: 'OK' }));
    await expect(done).resolves.toBeUndefined();
  });
});
