import type { ApiClient } from '../api/createApiClient';
import { menuCategoriesFrom, menuProductsFrom, type MenuCategory, type MenuProduct, type MenuProductBody } from './menuCatalog';

// The requests of the menu screen's catalog.

// The whole location at once; the till answers at most 1000 of them.
export const MENU_PAGE_SIZE = 5000;
// The sample dialog checks the names of the first page only.
export const SAMPLE_CHECK_PAGE_SIZE = 100;

export interface MenuCatalogApi {
  categories(): Promise<MenuCategory[]>;
  createCategory(name: string): Promise<MenuCategory | null>;
  renameCategory(id: string, name: string): Promise<void>;
  deleteCategory(id: string): Promise<void>;
  reorderCategories(orderedIds: string[]): Promise<void>;
  products(locationId: string): Promise<MenuProduct[]>;
  productNames(locationId: string): Promise<string[]>;
  createProduct(locationId: string, body: MenuProductBody): Promise<void>;
  // Every product in one request, all made or none.
  createProducts(locationId: string, bodies: readonly MenuProductBody[]): Promise<void>;
  updateProduct(id: string, body: MenuProductBody): Promise<void>;
  deleteProduct(id: string): Promise<void>;
  reorderProducts(locationId: string, orderedIds: string[]): Promise<void>;
}

export function createMenuCatalogApi(api: Pick<ApiClient, 'http'>): MenuCatalogApi {
  const http = api.http;
  const category = (id: string) => `/categories/${encodeURIComponent(id)}`;
  const product = (id: string) => `/products/${encodeURIComponent(id)}`;
  return {
    async categories() {
      return menuCategoriesFrom((await http.get('/categories')).data);
    },
    async createCategory(name) {
      return menuCategoriesFrom([(await http.post('/categories', { name })).data])[0] ?? null;
    },
    async renameCategory(id, name) {
      await http.put(category(id), { name });
    },
    async deleteCategory(id) {
      await http.delete(category(id));
    },
    async reorderCategories(orderedIds) {
      await http.put('/categories/reorder', { orderedIds });
    },
    async products(locationId) {
      const answer = await http.get(`/inventory/location/${encodeURIComponent(locationId)}`, {
        params: { page: 1, pageSize: MENU_PAGE_SIZE },
      });
      return menuProductsFrom(answer.data);
    },
    async productNames(locationId) {
      const answer = await http.get(`/products/location/${encodeURIComponent(locationId)}`, {
        params: { page: 1, pageSize: SAMPLE_CHECK_PAGE_SIZE },
      });
      return menuProductsFrom(answer.data).map((entry) => entry.name);
    },
    async createProduct(locationId, body) {
      await http.post('/products', body, { params: { locationId } });
    },
    async createProducts(locationId, bodies) {
      await http.post('/products/batch', { products: bodies }, { params: { locationId } });
    },
    async updateProduct(id, body) {
      await http.put(product(id), body);
    },
    async deleteProduct(id) {
      await http.delete(product(id));
    },
    async reorderProducts(locationId, orderedIds) {
      await http.put('/products/reorder', { locationId, orderedIds });
    },
  };
}
