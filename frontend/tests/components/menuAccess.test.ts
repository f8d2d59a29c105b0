import { describe, expect, it } from 'vitest';
import { render } from 'vitest-browser-svelte';
import { INVENTORY_MANAGE_NEED } from '../../src/core/catalog/catalogAccess';
import type { MenuBoard } from '../../src/core/menu/menuBoards.svelte';
import type { ModifierClient, ModifierGroup } from '../../src/core/menu/modifierClient';
import AddOnsEditor from '../../src/core/screens/menu/AddOnsEditor.svelte';
import MenuBoardsPanel from '../../src/core/screens/menu/MenuBoardsPanel.svelte';

// Add-ons and menu boards price what a sale sells: a user without `inventory.manage` reads them,
// and every control that would change them is greyed out with the sentence the till answers.

const sides: ModifierGroup = {
  id: 'g1',
  name: 'Sides',
  minSelect: 0,
  maxSelect: 1,
  modifiers: [{ id: 'm1', name: 'Chips', priceDelta: 150 }],
};

function modifiers(): ModifierClient {
  const refuse = async () => {
    throw new Error('no write expected');
  };
  return { forProduct: async () => [sides], createGroup: refuse, attach: refuse, addOption: refuse, deleteGroup: refuse, deleteOption: refuse } as unknown as ModifierClient;
}

const dinner: MenuBoard = { id: 'b1', name: 'Dinner', kind: 'alacarte', description: '', discountPercent: 10, isActive: true, categoryIds: [], productIds: [] };

describe('menu screens for a user without inventory.manage', () => {
  it('shows the add-ons but greys out every change with the sentence', async () => {
    const screen = await render(AddOnsEditor, { productId: 'p1', modifiers: modifiers(), canManage: false, confirm: async () => true, onChanged: () => undefined });
    await expect.element(screen.getByText('Sides')).toBeVisible();
    await expect.element(screen.getByText(INVENTORY_MANAGE_NEED)).toBeVisible();
    for (const name of ['New group', 'Add option', 'Delete add-on group Sides', 'Delete Chips']) {
      await expect.element(screen.getByRole('button', { name })).toBeDisabled();
    }
  });

  it('keeps the add-on controls for a user who holds the key', async () => {
    const screen = await render(AddOnsEditor, { productId: 'p1', modifiers: modifiers(), canManage: true, confirm: async () => true, onChanged: () => undefined });
    await expect.element(screen.getByText('Sides')).toBeVisible();
    await expect.element(screen.getByRole('button', { name: 'New group' })).toBeEnabled();
    expect(screen.container.querySelector('[data-menu-addons-locked]')).toBeNull();
  });

  it('shows the boards but greys out creating, activating, clearing and deleting', async () => {
    const screen = await render(MenuBoardsPanel, {
      canManage: false,
      boards: [dinner],
      active: dinner,
      onActivate: () => undefined,
      onDelete: () => undefined,
      onCreate: async () => true,
      onClear: () => undefined,
    });
    await expect.element(screen.getByText(INVENTORY_MANAGE_NEED)).toBeVisible();
    for (const name of ['Delete Dinner', 'Clear active', 'Create menu']) {
      await expect.element(screen.getByRole('button', { name })).toBeDisabled();
    }
    await expect.element(screen.getByRole('button', { name: /Dinner/, pressed: true })).toBeDisabled();
  });
});
