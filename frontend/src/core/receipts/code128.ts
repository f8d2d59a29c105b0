// Code 128, code set B, drawn by the page itself: the receipt card's barcode of the receipt
// number.

// Bar and space widths in modules of every symbol value 0..106 (106 is the stop, 13 modules).
export const PATTERNS = [
  '212222', '222122', '222221', '121223', '121322', '131222', '122213', '122312', '132212', '221213',
  '221312', '231212', '112232', '122132', '122231', '113222', '123122', '123221', '223211', '221132',
  '221231', '213212', '223112', '312131', '311222', '321122', '321221', '312212', '322112', '322211',
  '212123', '212321', '232121', '111323', '131123', '131321', '112313', '132113', '132311', '211313',
  '231113', '231311', '112133', '112331', '132131', '113123', '113321', '133121', '313121', '211331',
  '231131', '213113', '213311', '213131', '311123', '311321', '331121', '312113', '312311', '332111',
  '314111', '221411', '431111', '111224', '111422', '121124', '121421', '141122', '141221', '112214',
  '112412', '122114', '122411', '142112', '142211', '241211', '221114', '413111', '241112', '134111',
  '111242', '121142', '121241', '114212', '124112', '124211', '411212', '421112', '421211', '212141',
  '214121', '412121', '111143', '111341', '131141', '114113', '114311', '411113', '411311', '113141',
  '114131', '311141', '411131', '211412', '211214', '211232', '2331112',
] as const;

export const START_B = 104;
export const STOP = 106;
export const MAX_BARCODE_CHARACTERS = 48;

// The receipt number as the barcode carries it: printable ASCII, at most 48 characters.
export function barcodeCharacters(value: string): string {
  return [...value].filter((c) => c >= ' ' && c <= '~').slice(0, MAX_BARCODE_CHARACTERS).join('');
}

export function checkValue(data: string): number {
  let sum = START_B;
  [...data].forEach((c, index) => {
    sum += (c.charCodeAt(0) - 32) * (index + 1);
  });
  return sum % 103;
}

// Start, one value per character, check value, stop.
export function symbolValues(data: string): number[] {
  return [START_B, ...[...data].map((c) => c.charCodeAt(0) - 32), checkValue(data), STOP];
}

export interface Bar {
  x: number;
  width: number;
}

export interface BarcodeDrawing {
  width: number;
  height: number;
  bars: Bar[];
}

export const MODULE_PX = 1.25;
export const BAR_HEIGHT_PX = 46;
export const QUIET_ZONE_PX = 8;

export function barcodeDrawing(data: string): BarcodeDrawing {
  const bars: Bar[] = [];
  let module = 0;
  for (const value of symbolValues(data)) {
    [...PATTERNS[value]].forEach((width, index) => {
      const modules = Number(width);
      if (index % 2 === 0) bars.push({ x: QUIET_ZONE_PX + module * MODULE_PX, width: modules * MODULE_PX });
      module += modules;
    });
  }
  return { width: QUIET_ZONE_PX * 2 + module * MODULE_PX, height: BAR_HEIGHT_PX, bars };
}
