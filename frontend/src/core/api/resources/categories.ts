import type { ApiClient } from '../createApiClient';

export interface Category {
  id: string;
  name: string;
}

export interface CategoriesApi {
  // The business's categories in their display order.
  list(): Promise<Category[]>;
  create(name: string): Promise<Category>;
  rename(id: string, name: string): Promise<Category>;
  // The category's products become uncategorized.
  delete(id: string): Promise<void>;
}

export const UNNAMED_CATEGORY = 'Unnamed category';

function idText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// One category as the screens use it; null for an entry without an id.
export function categoryFrom(raw: unknown): Category | null {
  if (raw === null || typeof raw !== 'object') return null;
  const record = raw as Record<string, unknown>;
  const id = idText(record.id);
  if (id === '') return null;
  const name = typeof record.name === 'string' && record.name.trim() !== '' ? record.name : UNNAMED_CATEGORY;
  return { id, name };
}

export function categoriesFrom(data: unknown): Category[] {
  const rows = Array.isArray(data) ? data : Array.isArray((data as { items?: unknown } | null)?.items) ? (data as { items: unknown[] }).items : [];
  return rows.map(categoryFrom).filter((entry): entry is Category => entry !== null);
}

function savedCategory(data: unknown, id: string, name: string): Category {
  return categoryFrom(data) ?? { id, name };
}

export function createCategoriesApi(client: ApiClient): CategoriesApi {
  return {
    async list() {
      const answer = await client.http.get('/categories');
      return categoriesFrom(answer.data);
    },
    async create(name) {
      const answer = await client.http.post('/categories', { name });
      const created = categoryFrom(answer.data);
      if (!created) throw new Error('The till answered the new category without an id.');
      return created;
    },
    async rename(id, name) {
      const answer = await client.http.put(`/categories/${encodeURIComponent(id)}`, { name });
      return savedCategory(answer.data, id, name);
    },
    async delete(id) {
      await client.http.delete(`/categories/${encodeURIComponent(id)}`);
    },
  };
}
