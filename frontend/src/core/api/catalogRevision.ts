// A change counter of the product catalog as this page knows it: raised by every write of the
// page's own that may change products or stock (a product saved, stock adjusted, a sale or a return
// made), and by the window regaining the focus, since another program may have written meanwhile.
// Lists cached at a lower count are read again.
// The catalog loader adds the live-update revision of the sync views to it, so a change made
// elsewhere shows without a focus change once those views raise that revision.

let revision = 0;

export function localCatalogRevision(): number {
  return revision;
}

export function noteCatalogChanged(): void {
  revision += 1;
}

const CATALOG_PATHS = /^\/?(?:api\/)?(?:products|inventory|stock|categories|orders|returns|purchase-?orders)(?:[/?]|$)/i;

// A request that succeeded and may have changed products or stock.
export function isCatalogWrite(method: string | undefined, path: string | undefined): boolean {
  const verb = (method ?? 'get').toLowerCase();
  return verb !== 'get' && verb !== 'head' && verb !== 'options' && CATALOG_PATHS.test(path ?? '');
}
