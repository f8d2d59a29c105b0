import { hasPermission } from '../session/roles';
import type { SessionUser } from '../session/sessionStore.svelte';
import { permissionNeed } from '../users/accessControl';

export const PERMISSION_INVENTORY_MANAGE = 'inventory.manage';
export const PERMISSION_STOCK_ADJUSTMENT_APPROVE = 'inventory.stock_adjustment.approve';
// The hint of every catalog control a user without the key sees greyed out.
export const INVENTORY_MANAGE_NEED = permissionNeed(PERMISSION_INVENTORY_MANAGE);

// What the signed-in user may change on the catalog screen; the list stays readable to all.
export interface CatalogAccess {
  // Products and categories: add, edit, delete.
  manage: boolean;
  // An edit's quantity on hand, booked as a stock adjustment.
  adjustStock: boolean;
}

export function catalogAccess(user: SessionUser | null | undefined): CatalogAccess {
  return {
    manage: hasPermission(user, PERMISSION_INVENTORY_MANAGE),
    adjustStock: hasPermission(user, PERMISSION_STOCK_ADJUSTMENT_APPROVE),
  };
}
