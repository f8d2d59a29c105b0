import { createVirtualizer } from '@tanstack/svelte-virtual';
import { untrack } from 'svelte';
import { get } from 'svelte/store';

export interface RowVirtualizerOptions {
  scrollElement: () => HTMLDivElement | undefined;
  count: () => number;
  estimatePx: number;
  overscan: number;
}

// A vertical virtual list over a scroll element, made during a component's set-up: its row count
// follows `count`, and `measure` (an action on each rendered row) reports the row's real height.
// Both act only while the component's markup reads the store, so the list is mounted.
export function createRowVirtualizer(options: RowVirtualizerOptions) {
  const virtualizer = createVirtualizer<HTMLDivElement, HTMLDivElement>({
    count: 0,
    getScrollElement: () => options.scrollElement() ?? null,
    estimateSize: () => options.estimatePx,
    overscan: options.overscan,
  });

  $effect(() => {
    const count = options.count();
    untrack(() => get(virtualizer).setOptions({ count }));
  });

  function measure(node: HTMLDivElement) {
    untrack(() => get(virtualizer).measureElement(node));
  }

  return { virtualizer, measure };
}
