import type { ApiClient } from '../../api/createApiClient';
import { amountOf, typedRate } from '../../catalog/priceMath';
import { DEFAULT_PCT_CODE } from '../../catalog/productForm';
import type { TaxPolicy } from '../../checkout/taxPolicy';
import { createMenuCatalogApi, type MenuCatalogApi } from '../../menu/menuCatalogApi';
import { menuProductsFrom, type MenuCategory, type MenuForm, type MenuProduct, type MenuProductBody } from '../../menu/menuCatalog';

// The invoicing application's categories and products screen: its lists, the product body its
// form sends and the texts of its deletes.

// The screen lists the first page of a location's products.
export const CATALOG_PAGE_SIZE = 100;

export type CategoriesCatalogApi = Pick<
  MenuCatalogApi,
  'categories' | 'createCategory' | 'renameCategory' | 'deleteCategory' | 'createProduct' | 'updateProduct' | 'deleteProduct'
> & { products(locationId: string): Promise<MenuProduct[]> };

export function createCategoriesCatalogApi(api: Pick<ApiClient, 'http'>): CategoriesCatalogApi {
  const menu = createMenuCatalogApi(api);
  return {
    categories: () => menu.categories(),
    createCategory: (name) => menu.createCategory(name),
    renameCategory: (id, name) => menu.renameCategory(id, name),
    deleteCategory: (id) => menu.deleteCategory(id),
    createProduct: (locationId, body) => menu.createProduct(locationId, body),
    updateProduct: (id, body) => menu.updateProduct(id, body),
    deleteProduct: (id) => menu.deleteProduct(id),
    async products(locationId) {
      const answer = await api.http.get(`/inventory/location/${encodeURIComponent(locationId)}`, {
        params: { page: 1, pageSize: CATALOG_PAGE_SIZE },
      });
      return menuProductsFrom(answer.data);
    },
  };
}

// The form's product. The till merges an edit into the stored product, so an edit carries the
// cost price and PCT code it was loaded with: the form does not show them and must not reset
// what the inventory screen keeps. The item code is left out for the same reason.
export function categoryProductBody(form: MenuForm, policy: TaxPolicy, loaded: MenuProduct | null): MenuProductBody {
  return {
    name: form.name.trim(),
    price: amountOf(form.price),
    costPrice: loaded ? loaded.costPrice : 0,
    categoryId: form.categoryId === '' ? null : form.categoryId,
    pctCode: loaded ? loaded.pctCode : DEFAULT_PCT_CODE,
    taxRate: typedRate(form.taxRatePercent, policy),
    initialStock: 0,
    reorderPoint: null,
    requiresPrescription: false,
    isBatchTracked: false,
    imageUrl: form.imageUrl === '' ? null : form.imageUrl,
  };
}

export function bulkDeleteQuestion(count: number): string {
  return `Delete ${count} selected ${count === 1 ? 'product' : 'products'}? This cannot be undone.`;
}

// The product list's title: the chosen category, "Products" for one no longer known, else all.
export function listTitle(categories: readonly MenuCategory[], filter: string): string {
  if (filter === '') return 'All Products';
  return categories.find((category) => category.id === filter)?.name ?? 'Products';
}

export function nameMatches(product: Pick<MenuProduct, 'name'>, search: string): boolean {
  const wanted = search.trim().toLowerCase();
  return wanted === '' || product.name.toLowerCase().includes(wanted);
}
