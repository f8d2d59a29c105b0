// The interface font of this terminal, kept in local storage and applied to the whole page.

export const FONT_STORAGE_KEY = 'pos-ui-font-family-v1';
export const DEFAULT_FONT_ID = 'manrope';

export const INTERFACE_FONTS = [
  { id: 'manrope', label: 'Manrope' },
  { id: 'commissioner', label: 'Commissioner' },
  { id: 'ibm-plex-sans', label: 'IBM Plex Sans' },
  { id: 'source-sans-3', label: 'Source Sans 3' },
  { id: 'noto-sans', label: 'Noto Sans' },
  { id: 'nunito-sans', label: 'Nunito Sans' },
] as const;

const FALLBACK_STACK = 'Inter, ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';

// An unknown id counts as the default.
export function interfaceFont(id: unknown): (typeof INTERFACE_FONTS)[number] {
  return INTERFACE_FONTS.find((font) => font.id === id) ?? INTERFACE_FONTS[0];
}

export function fontFamilyValue(id: unknown): string {
  return `"${interfaceFont(id).label}", ${FALLBACK_STACK}`;
}

export function storedFontId(storage: Storage | undefined = globalThis.localStorage): string {
  try {
    return interfaceFont(storage?.getItem(FONT_STORAGE_KEY)).id;
  } catch {
    return DEFAULT_FONT_ID;
  }
}

export function applyFont(id: unknown, root: HTMLElement = document.documentElement): void {
  const font = interfaceFont(id);
  root.style.setProperty('--pos-font-family', fontFamilyValue(font.id));
  root.dataset.posFont = font.id;
}

// Applies the font and keeps it for the next start.
export function chooseFont(id: unknown, storage: Storage | undefined = globalThis.localStorage): string {
  const font = interfaceFont(id);
  applyFont(font.id);
  try {
    storage?.setItem(FONT_STORAGE_KEY, font.id);
  } catch {
    // The choice then lasts for this page only.
  }
  return font.id;
}
