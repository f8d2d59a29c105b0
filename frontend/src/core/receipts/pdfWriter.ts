// A one-page PDF holding one JPEG image across the whole page: the receipt card as a file.

export interface PdfImage {
  jpeg: Uint8Array;
  widthPx: number;
  heightPx: number;
  // The page size in points.
  pageWidth: number;
  pageHeight: number;
}

const encoder = new TextEncoder();

// Width and height from the JPEG's frame header, or null when it has none.
export function jpegSize(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) return { height: (bytes[at + 5] << 8) | bytes[at + 6], width: (bytes[at + 7] << 8) | bytes[at + 8] };
    at += 2 + length;
  }
  return null;
}

// The page's points for a card `cardWidth` CSS pixels wide, keeping the image's proportions.
export function pageSize(cardWidth: number, widthPx: number, heightPx: number): { width: number; height: number } {
  return {
    width: Math.max(1, cardWidth * 0.75),
    height: Math.max(1, ((cardWidth * heightPx) / Math.max(1, widthPx)) * 0.75),
  };
}

// The byte layout of a PDF: parts appended in order, each object's offset noted, then the
// cross-reference table (objects numbered 1 upwards, none left out) and the trailer.
export class PdfAssembler {
  #parts: Uint8Array[] = [];
  #length = 0;
  #offsets: number[] = [];

  put(part: string | Uint8Array): void {
    const bytes = typeof part === 'string' ? encoder.encode(part) : part;
    this.#parts.push(bytes);
    this.#length += bytes.length;
  }

  // "<n> 0 obj", its dictionary, its stream when it has one, "endobj".
  object(number: number, body: string, stream?: Uint8Array): void {
    this.#offsets[number] = this.#length;
    this.put(`${number} 0 obj\n${body}\n`);
    if (stream) {
      this.put('stream\n');
      this.put(stream);
      this.put('\nendstream\n');
    }
    this.put('endobj\n');
  }

  finish(): Uint8Array {
    const xref = this.#length;
    const size = this.#offsets.length;
    let table = `xref\n0 ${size}\n0000000000 65535 f \n`;
    for (let number = 1; number < size; number++) table += `${String(this.#offsets[number]).padStart(10, '0')} 00000 n \n`;
    this.put(table);
    this.put(`trailer\n<< /Size ${size} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
    const out = new Uint8Array(this.#length);
    let at = 0;
    for (const part of this.#parts) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }
}

export function writeImagePdf(image: PdfImage): Uint8Array {
  const pdf = new PdfAssembler();
  const w = image.pageWidth.toFixed(2);
  const h = image.pageHeight.toFixed(2);

  pdf.put('%PDF-1.4\n%âãÏÓ\n');
  pdf.object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  pdf.object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  pdf.object(
    3,
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>`,
  );
  pdf.object(
    4,
    `<< /Type /XObject /Subtype /Image /Width ${image.widthPx} /Height ${image.heightPx} ` +
      `/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${image.jpeg.length} >>`,
    image.jpeg,
  );
  const content = `q\n${w} 0 0 ${h} 0 0 cm\n/Im0 Do\nQ`;
  pdf.object(5, `<< /Length ${encoder.encode(content).length} >>`, encoder.encode(content));
  return pdf.finish();
}
