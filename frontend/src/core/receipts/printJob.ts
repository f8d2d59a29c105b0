// The receipt-printer plug-in's print job: paper sizes and the section shapes it reads.

export type PaperSize = 'Mm58' | 'Mm72' | 'Mm80';

export interface Paper {
  size: PaperSize;
  // Characters a line of font A, and printable pixels.
  characters: number;
  pixels: number;
}

export function paperFor(widthMm: unknown): Paper {
  const width = typeof widthMm === 'number' ? widthMm : Number(widthMm);
  if (width <= 58) return { size: 'Mm58', characters: 32, pixels: 384 };
  if (width <= 72) return { size: 'Mm72', characters: 42, pixels: 512 };
  return { size: 'Mm80', characters: 48, pixels: 576 };
}

export type Align = 'left' | 'center' | 'right';

export interface TextStyles {
  align?: Align;
  bold?: boolean;
  size?: 'normal' | 'double';
  font?: 'A' | 'B';
}

export interface TableCell {
  text: string;
  styles: TextStyles;
}

export type PrintSection =
  | { Title: { text: string; styles: TextStyles } }
  | { Text: { text: string; styles?: TextStyles } }
  | { Line: { character: string } }
  | { Feed: { feed_type: 'lines'; value: number } }
  | { Cut: { mode: 'full'; feed: number } }
  | { Image: { data: string; max_width: number; align: Align; dithering: boolean; size: 'normal' } }
  | { Qr: { data: string; size: number; error_correction: 'M'; model: number; align: Align } }
  | {
      Barcode: {
        data: string;
        barcode_type: 'CODE128';
        width: number;
        height: number;
        text_position: 'below';
        align: Align;
      };
    }
  | { Table: { columns: number; column_widths: number[]; body: TableCell[][]; truncate: boolean } };

export interface PrintJobOptions {
  code_page: 0;
  encode: 'UTF_8' | 'ACCENT_REMOVER';
  use_gbk: false;
}

export interface PrintJobRequest {
  printer: string;
  paper_size: PaperSize;
  options: PrintJobOptions;
  sections: PrintSection[];
}

// The four characters the plug-in turns into the cash drawer's pulse.
export const DRAWER_PULSE_TEXT = '\u001Bp\u0000\u00FA';

export const text = (value: string, styles?: TextStyles): PrintSection => ({ Text: styles ? { text: value, styles } : { text: value } });
export const line = (character: string): PrintSection => ({ Line: { character } });
export const feed = (value: number): PrintSection => ({ Feed: { feed_type: 'lines', value } });
export const cut = (): PrintSection => ({ Cut: { mode: 'full', feed: 4 } });
export const image = (data: string, maxWidth: number): PrintSection => ({
  Image: { data, max_width: maxWidth, align: 'center', dithering: true, size: 'normal' },
});
