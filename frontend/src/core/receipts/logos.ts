// The logos a receipt may carry, each read once per page and shared by later prints.

export const PRODUCT_LOGO_PATH = '/quorvel-logo.png';

// The authority's own POS logo is not shipped with the product: no image is named, so the print
// job leaves it out and the card leaves its place empty.
export const FISCAL_LOGO_PATH: string | null = null;

async function readAsDataUrl(path: string): Promise<string | null> {
  try {
    const answer = await fetch(path);
    if (!answer.ok) return null;
    const blob = await answer.blob();
    return await new Promise<string | null>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
      reader.onerror = () => resolve(null);
      reader.readAsDataURL(blob);
    });
  } catch {
    return null;
  }
}

let productLogo: Promise<string | null> | null = null;
let fiscalLogo: Promise<string | null> | null = null;

export function productLogoDataUrl(): Promise<string | null> {
  productLogo ??= readAsDataUrl(PRODUCT_LOGO_PATH);
  return productLogo;
}

export function fiscalLogoDataUrl(): Promise<string | null> {
  fiscalLogo ??= FISCAL_LOGO_PATH ? readAsDataUrl(FISCAL_LOGO_PATH) : Promise.resolve(null);
  return fiscalLogo;
}
