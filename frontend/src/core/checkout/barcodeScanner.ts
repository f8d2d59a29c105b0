// A keyboard-wedge scanner types a code much faster than a person, then Enter. Window-level keys
// are gathered into a buffer; a burst fast enough and long enough is a scanned code.

export const SCANNER_IDLE_MS = 300;

export interface ScannerThresholds {
  minLength: number;
  maxKeyDelay: number;
}

export interface BarcodeScannerDeps {
  thresholds(): ScannerThresholds;
  onCode(code: string): void;
  now?(): number;
}

export class BarcodeScanner {
  readonly #deps: BarcodeScannerDeps;
  #buffer = '';
  #lastKeyAt = 0;
  #idle: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: BarcodeScannerDeps) {
    this.#deps = deps;
  }

  get buffer(): string {
    return this.#buffer;
  }

  // Fed every key event that reaches the window; other handlers run first.
  handleKey = (event: KeyboardEvent): void => {
    if (event.defaultPrevented) {
      this.#empty();
      return;
    }
    const now = this.#deps.now ? this.#deps.now() : Date.now();
    const { minLength, maxKeyDelay } = this.#deps.thresholds();
    if (this.#buffer !== '' && now - this.#lastKeyAt > maxKeyDelay) this.#empty();
    if (event.key === 'Enter') {
      const code = this.#buffer.trim();
      this.#empty();
      if (code.length >= minLength) {
        event.preventDefault();
        this.#deps.onCode(code);
      }
      return;
    }
    if (event.key.length !== 1) return;
    this.#buffer += event.key;
    this.#lastKeyAt = now;
    if (this.#idle !== null) clearTimeout(this.#idle);
    this.#idle = setTimeout(() => {
      this.#idle = null;
      this.#buffer = '';
    }, SCANNER_IDLE_MS);
  };

  attach(target: Window = window): () => void {
    target.addEventListener('keydown', this.handleKey);
    return () => {
      target.removeEventListener('keydown', this.handleKey);
      this.#empty();
    };
  }

  #empty(): void {
    this.#buffer = '';
    if (this.#idle !== null) clearTimeout(this.#idle);
    this.#idle = null;
  }
}
