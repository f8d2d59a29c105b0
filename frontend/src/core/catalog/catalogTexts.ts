// What the catalog screen says, by industry application.

export const NO_LOCATION_TEXT = 'Select a store location and register in the header before managing inventory.';
export const DEFAULT_HEADER_TEXT = 'Manage products, categories, and stock in one place.';

const HEADER_TEXTS: Readonly<Record<number, string>> = {
  1: 'Search stock, edit products, adjust quantities, and keep low-stock items visible without leaving the register.',
  2: 'SKU and quantity control with pharmacy in mind — pair with Pharmacy screen for batch-level expiry.',
  3: 'Retail and consumable stock for the location — professional service lines often bypass stock.',
  5: 'Minibar, gift shop, and F&B stock — separate from guest folio balances but tied to outlets.',
};

export const PHARMACY_INDUSTRY = 2;

export function catalogHeaderText(industry: number): string {
  return HEADER_TEXTS[industry] ?? DEFAULT_HEADER_TEXT;
}

export const PRODUCTS_TAB = 'Products';

// The inventory operation panels after "Products".
export const OPERATION_TABS = ['Stocktake', 'Transfers', 'Reservations', 'Suppliers', 'Reorder', 'Wastage', 'Recalls'] as const;

export const FAILURE_TEXTS = {
  deleteItem: 'Failed to delete item',
  deleteProducts: 'Failed to delete products',
  deleteCategory: 'Failed to delete category',
  deleteCategories: 'Failed to delete categories',
  saveCategory: 'Failed to save category',
  addCategory: 'Failed to add category',
  saveProduct: 'Failed to save product',
} as const;
