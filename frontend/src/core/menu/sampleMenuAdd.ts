import { productBody, type MenuCategory, type MenuProductBody } from './menuCatalog';
import { sampleItemCode } from './menuOrder';
import { SAMPLE_MENU, type SampleSection } from './sampleMenu';

// Loading chosen dishes of the sample menu: their sections first (an existing category of the
// same name is reused), then every dish in one request, each with a fresh item code.

const key = (name: string) => name.trim().toLowerCase();

// The dishes not yet in the catalog, by name in any case.
export function availableDishes(existingNames: readonly string[], menu: readonly SampleSection[] = SAMPLE_MENU): Set<string> {
  const existing = new Set(existingNames.map(key));
  return new Set(menu.flatMap((section) => section.dishes.map((dish) => dish.name)).filter((name) => !existing.has(key(name))));
}

export interface SampleProgress {
  done: number;
  total: number;
  label: string;
}

export interface SampleAddDeps {
  categories(): Promise<MenuCategory[]>;
  createCategory(name: string): Promise<MenuCategory | null>;
  // All of them in one request: made together, or none.
  createProducts(bodies: readonly MenuProductBody[]): Promise<void>;
  // Item codes already in the catalog.
  takenCodes: Iterable<string>;
  taxRate: number | null;
  onProgress(progress: SampleProgress): void;
  randomInt?: (min: number, max: number) => number;
}

export interface SampleAddResult {
  products: number;
  categories: number;
}

export async function addSampleDishes(
  chosen: ReadonlySet<string>,
  available: ReadonlySet<string>,
  deps: SampleAddDeps,
  menu: readonly SampleSection[] = SAMPLE_MENU,
): Promise<SampleAddResult> {
  const picked = menu
    .map((section) => ({ section, dishes: section.dishes.filter((dish) => chosen.has(dish.name) && available.has(dish.name)) }))
    .filter((entry) => entry.dishes.length > 0);
  const existing = await deps.categories();
  const byName = new Map(existing.map((category) => [key(category.name), category.id]));
  const toCreate = picked.filter((entry) => !byName.has(key(entry.section.name)));
  const total = toCreate.length + picked.reduce((sum, entry) => sum + entry.dishes.length, 0);
  let done = 0;
  deps.onProgress({ done, total, label: 'Preparing selected products...' });

  for (const { section } of toCreate) {
    const created = await deps.createCategory(section.name);
    if (!created) throw new Error(`The till answered the new category ${section.name} without an id.`);
    byName.set(key(section.name), created.id);
    deps.onProgress({ done: ++done, total, label: `Added category ${section.name}` });
  }

  const taken = new Set(deps.takenCodes);
  const bodies = picked.flatMap(({ section, dishes }) =>
    dishes.map((dish) => ({
      ...productBody({
        name: dish.name,
        sku: sampleItemCode(section.name, taken, deps.randomInt),
        price: dish.price,
        categoryId: byName.get(key(section.name)) ?? null,
        taxRate: deps.taxRate,
      }),
      // Dishes are made to order: the shop keeps no stock of them, so they never run low.
      trackInventory: false,
    })),
  );
  const products = bodies.length;
  if (products > 0) {
    deps.onProgress({ done, total, label: `Adding ${products} ${products === 1 ? 'product' : 'products'}...` });
    await deps.createProducts(bodies);
    done += products;
    deps.onProgress({ done, total, label: `Added ${products} ${products === 1 ? 'product' : 'products'}` });
  }
  return { products, categories: toCreate.length };
}

export function sampleDoneText({ products, categories }: SampleAddResult): string {
  const dishes = `${products} ${products === 1 ? 'product' : 'products'}`;
  const sections = categories > 0 ? ` and ${categories} ${categories === 1 ? 'category' : 'categories'}` : '';
  return `Done! Added ${dishes}${sections}.`;
}
