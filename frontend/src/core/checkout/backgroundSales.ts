import type { BackgroundSales } from './saleCompletion.svelte';
import type { SaleTabs } from './saleTabs.svelte';

// The pharmacy's sale tabs as the home of sales finishing in the background: the sale's tab turns
// "Processing" while a fresh tab takes the next customer; it goes when the order is made, and
// turns "Retry" (keeping its basket) when the order fails.
export function tabsBackground(tabs: SaleTabs): BackgroundSales {
  return {
    async begin() {
      const id = tabs.activeId;
      await tabs.newSale(true);
      if (tabs.activeId === id) return null;
      tabs.setStatus(id, 'processing');
      return {
        id,
        succeeded: () => {
          if (tabs.activeId === id) return;
          tabs.tabs = tabs.tabs.filter((tab) => tab.id !== id).map((tab, index) => ({ ...tab, label: `Sale ${index + 1}` }));
        },
        failed: (message) => tabs.setStatus(id, 'failed', message),
      };
    },
  };
}
