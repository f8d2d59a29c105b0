import { describe, expect, it } from 'vitest';
import { userEvent } from 'vitest/browser';
import { render } from 'vitest-browser-svelte';
import { displayScale } from '../../src/core/display/displayScale.svelte';
import TitleBar from '../../src/core/frame/TitleBar.svelte';
import MinimalFrame from '../../src/core/screens/MinimalFrame.svelte';
import { installFakeShell } from './fakeShell';
import { createRawSnippet } from 'svelte';

const controlNames = (root: HTMLElement) =>
  [...root.querySelectorAll('[data-pos-window-controls] button')].map((button) => button.getAttribute('aria-label'));

describe('title bar', () => {
  it('re-reads the maximized state on the shell\'s resize event', async () => {
    const window = { maximized: false };
    const shell = installFakeShell(window);
    const screen = await render(TitleBar);
    await expect.element(screen.getByRole('button', { name: 'Maximize' })).toBeVisible();
    // The window's own resize callback and the shell-wide event both listen.
    expect(shell.listenersOf('webshell://resize')).toBe(2);
    window.maximized = true;
    shell.emit('webshell://resize', { width: 1920, height: 1080 });
    await expect.element(screen.getByRole('button', { name: 'Restore Down' })).toBeVisible();
    expect(controlNames(screen.container)).toEqual(['Minimize', 'Restore Down', 'Close']);
    await userEvent.click(screen.getByRole('button', { name: 'Restore Down' }));
    await expect.element(screen.getByRole('button', { name: 'Maximize' })).toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(shell.calls).toContain('plugin:window|close');
  });

  it('shows only Close with the minimize and maximize buttons hidden', async () => {
    installFakeShell({ maximized: false });
    const screen = await render(TitleBar, { hideMinimizeAndMaximize: true });
    await expect.element(screen.getByRole('button', { name: 'Close' })).toBeVisible();
    expect(controlNames(screen.container)).toEqual(['Close']);
  });

  it('draws no window control outside the shell, and keeps the zoom out of the Tab order', async () => {
    const screen = await render(TitleBar, {
      children: createRawSnippet(() => ({ render: () => '<span>Shop</span>' })),
    });
    expect(screen.container.querySelector('[data-pos-window-controls]')).toBeNull();
    expect(screen.container.querySelector('[data-webshell-drag-region]')?.textContent).toBe('Shop');
    const group = screen.getByRole('group', { name: 'Display zoom' });
    const buttons = [...group.element().querySelectorAll('button')];
    expect(buttons.map((button) => button.tabIndex)).toEqual([-1, -1, -1]);
    expect(buttons.map((button) => button.title)).toEqual([
      'Zoom out (show more)',
      'Reset to auto-fit',
      'Zoom in (show less)',
    ]);
  });

  it('zooms by its buttons and disables "+" at 125%', async () => {
    displayScale.mode = 'manual';
    displayScale.scale = 1.2;
    const screen = await render(TitleBar);
    const zoomIn = screen.getByRole('button', { name: 'Zoom in' });
    await userEvent.click(zoomIn);
    await expect.element(screen.getByRole('button', { name: 'Display scale 125%. Click to reset to auto-fit.' })).toBeVisible();
    await expect.element(zoomIn).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: 'Zoom out' }));
    await expect.element(screen.getByRole('button', { name: /^Display scale 120%/ })).toBeVisible();
  });
});

describe('minimal frame', () => {
  it('shows the logo and the name without a zoom', async () => {
    const screen = await render(MinimalFrame, {
      children: createRawSnippet(() => ({ render: () => '<p>Content</p>' })),
    });
    await expect.element(screen.getByAltText('Quorvel')).toBeVisible();
    await expect.element(screen.getByText('Quorvel POS')).toBeVisible();
    await expect.element(screen.getByText('Content')).toBeVisible();
    expect(screen.container.querySelector('[aria-label="Display zoom"]')).toBeNull();
  });
});
