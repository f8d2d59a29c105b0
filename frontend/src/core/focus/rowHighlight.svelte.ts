export const ROW_HIGHLIGHT_MS = 3600;

// Marks the row a screen has just changed (the class `pos-row-highlight`) for a while. The mark
// is cleared first and set again on the next tick, so highlighting the same row twice restarts
// its animation instead of leaving it half faded.
export class RowHighlight {
  highlightedId = $state<string | null>(null);
  readonly #duration: number;
  #setTimer: ReturnType<typeof setTimeout> | undefined;
  #clearTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(duration = ROW_HIGHLIGHT_MS) {
    this.#duration = duration;
  }

  highlight(id: string | number | null | undefined): void {
    if (id === null || id === undefined || id === '') return;
    clearTimeout(this.#setTimer);
    clearTimeout(this.#clearTimer);
    this.highlightedId = null;
    this.#setTimer = setTimeout(() => {
      this.highlightedId = String(id);
      this.#clearTimer = setTimeout(() => {
        this.highlightedId = null;
      }, this.#duration);
    }, 0);
  }

  isHighlighted(id: string | number | null | undefined): boolean {
    return id !== null && id !== undefined && this.highlightedId === String(id);
  }

  dispose(): void {
    clearTimeout(this.#setTimer);
    clearTimeout(this.#clearTimer);
  }
}

export function createRowHighlight(duration = ROW_HIGHLIGHT_MS): RowHighlight {
  return new RowHighlight(duration);
}
