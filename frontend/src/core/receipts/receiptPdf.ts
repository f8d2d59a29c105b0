import { toJpeg } from 'html-to-image';
import { toast, type ToastAction } from '../dialogs/dialogService.svelte';
import { saveFile } from '../files/saveFile';
import { jpegSize, pageSize, writeImagePdf } from './pdfWriter';
import type { ReceiptDocument } from './receiptDocument';
import { receiptTextLines, writeTextPdf } from './receiptTextPdf';

// The receipt card saved as a one-page PDF in the Downloads folder.

export const LAYOUT_NOT_READY = 'Receipt layout is not ready yet';
export const PDF_ADDRESS_KEPT_MS = 5 * 60 * 1000;

function bytesOfDataUrl(dataUrl: string): Uint8Array {
  const binary = atob(dataUrl.slice(dataUrl.indexOf(',') + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function pdfFileName(receipt: Record<string, unknown>): string {
  for (const key of ['receiptNumber', 'orderId']) {
    const value = receipt[key];
    if (typeof value === 'string' && value.trim() !== '') return `${value.trim()}.pdf`;
  }
  return 'receipt.pdf';
}

export async function renderCardPdf(card: HTMLElement | null | undefined): Promise<Uint8Array> {
  const cardWidth = card?.offsetWidth ?? 0;
  if (!card || cardWidth === 0) throw new Error(LAYOUT_NOT_READY);
  const jpeg = bytesOfDataUrl(await toJpeg(card, { backgroundColor: '#ffffff', pixelRatio: 2, quality: 0.98 }));
  const size = jpegSize(jpeg) ?? { width: cardWidth * 2, height: card.offsetHeight * 2 };
  const page = pageSize(cardWidth, size.width, size.height);
  return writeImagePdf({ jpeg, widthPx: size.width, heightPx: size.height, pageWidth: page.width, pageHeight: page.height });
}

// The receipt as text once its card is on screen: a picture of the card would cut off whatever
// of it lies beyond the card's box, and its words could not be searched or copied.
export function renderReceiptPdf(card: HTMLElement | null | undefined, receipt: ReceiptDocument, currency?: string): Uint8Array {
  if (!card || card.offsetWidth === 0) throw new Error(LAYOUT_NOT_READY);
  return writeTextPdf(receiptTextLines(receipt, currency));
}

export interface ReceiptPdfOptions {
  // The receipt the card shows: written as text. Without it the card's picture is saved.
  receipt?: ReceiptDocument;
  currency?: string;
  // What the toast offers instead of opening the saved file.
  action?: ToastAction;
}

export async function downloadReceiptPdf(
  card: HTMLElement | null | undefined,
  fileName: string,
  { receipt, currency, action }: ReceiptPdfOptions = {},
): Promise<void> {
  const pdf = receipt ? renderReceiptPdf(card, receipt, currency) : await renderCardPdf(card);
  const blob = new Blob([pdf as BlobPart], { type: 'application/pdf' });
  saveFile(blob, fileName);
  toast(`Receipt ${fileName} downloaded to your Downloads folder.`, 'success', action ?? { label: 'Open', onClick: () => openBlob(blob) });
}

// The saved receipt in a viewer window; its address only holds memory once the viewer has it.
function openBlob(blob: Blob): void {
  const url = URL.createObjectURL(blob);
  window.open(url, '_blank');
  setTimeout(() => URL.revokeObjectURL(url), PDF_ADDRESS_KEPT_MS);
}
