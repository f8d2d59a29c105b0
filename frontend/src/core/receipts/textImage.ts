// Header and footer text beyond ASCII, drawn on a canvas for the printer, which has no glyphs for
// it: wrapped to the paper, right to left for Hebrew and Arabic scripts, sent as a PNG data URL.

export const NO_DOCUMENT = 'Thermal text images require a browser document.';
export const TEXT_IMAGE_FAILED = 'Could not prepare Unicode text for thermal printing.';

const FONT_SIZE = 24;
const SIDE_MARGIN = 12;
const FONT_FAMILIES = '"Noto Naskh Arabic", "Noto Sans", "Segoe UI", sans-serif';

export const fontFor = (bold: boolean) => `${bold ? 700 : 500} ${FONT_SIZE}px ${FONT_FAMILIES}`;
export const lineHeight = () => Math.ceil(FONT_SIZE * 1.45);
export const isRightToLeft = (line: string) => /[\u0590-\u08FF]/.test(line);

function graphemes(word: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (!Segmenter) return [...word];
  return [...new Segmenter(undefined, { granularity: 'grapheme' }).segment(word)].map((part) => part.segment);
}

// Lines that fit `maxWidth` by `measure`: words and the blanks between them while they fit, a
// word wider than a whole line broken between grapheme clusters.
export function wrapText(value: string, maxWidth: number, measure: (text: string) => number): string[] {
  const lines: string[] = [];
  for (const paragraph of value.split(/\r?\n/)) {
    if (paragraph.trim() === '') {
      lines.push('');
      continue;
    }
    let current = '';
    const flush = () => {
      if (current.trim() !== '') lines.push(current.trim());
      current = '';
    };
    for (const token of paragraph.split(/(\s+)/)) {
      if (token === '') continue;
      if (measure(current + token) <= maxWidth) {
        current += token;
        continue;
      }
      if (/^\s+$/.test(token)) {
        flush();
        continue;
      }
      flush();
      if (measure(token) <= maxWidth) {
        current = token;
        continue;
      }
      for (const cluster of graphemes(token)) {
        if (current !== '' && measure(current + cluster) > maxWidth) flush();
        current += cluster;
      }
    }
    flush();
  }
  return lines;
}

export async function renderTextImage(value: string, bold: boolean, widthPx: number): Promise<string> {
  if (typeof document === 'undefined') throw new Error(NO_DOCUMENT);
  try {
    await document.fonts?.ready;
    const canvas = document.createElement('canvas');
    canvas.width = widthPx;
    const context = canvas.getContext('2d');
    if (!context) throw new Error(TEXT_IMAGE_FAILED);
    context.font = fontFor(bold);
    const lines = wrapText(value, widthPx - SIDE_MARGIN * 2, (text) => context.measureText(text).width);
    const height = lineHeight();
    canvas.height = Math.max(height, lines.length * height + 8);
    // Resizing the canvas resets its state.
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.font = fontFor(bold);
    context.fillStyle = '#000000';
    context.textAlign = 'center';
    context.textBaseline = 'middle';
    lines.forEach((line, index) => {
      context.direction = isRightToLeft(line) ? 'rtl' : 'ltr';
      context.fillText(line, widthPx / 2, 4 + height * (index + 0.5));
    });
    return canvas.toDataURL('image/png');
  } catch {
    throw new Error(TEXT_IMAGE_FAILED);
  }
}
