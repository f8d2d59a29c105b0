import { toPng } from 'html-to-image';
import { hiddenFrame } from '../files/pageFiles';

// The browser's own print of a rendered receipt card, for when the thermal printer cannot be used.

export const FRAME_FAILED = 'Could not prepare receipt print frame.';
export const RENDER_FAILED = 'Could not render receipt for printing.';
export const PRINT_FAILED = 'Print failed';
const FRAME_KEPT_MS = 1000;

export async function printCardInBrowser(card: HTMLElement, rollWidthMm: number): Promise<void> {
  let png: string;
  try {
    png = await toPng(card, { backgroundColor: '#ffffff', pixelRatio: 2 });
  } catch {
    throw new Error(RENDER_FAILED);
  }
  const hidden = hiddenFrame();
  if (!hidden) throw new Error(FRAME_FAILED);
  const { frame, page, view } = hidden;
  try {
    page.open();
    page.write(
      `<!doctype html><html><head><style>@page{margin:0;size:${rollWidthMm}mm auto}html,body{margin:0}` +
        `img{display:block;width:${rollWidthMm}mm}</style></head><body><img alt=""></body></html>`,
    );
    page.close();
    const image = page.querySelector('img');
    if (!image) throw new Error(FRAME_FAILED);
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error(RENDER_FAILED));
      image.src = png;
    });
    try {
      view.focus();
      view.print();
    } catch {
      throw new Error(PRINT_FAILED);
    }
  } finally {
    setTimeout(() => frame.remove(), FRAME_KEPT_MS);
  }
}
