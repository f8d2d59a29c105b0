import { recordTime } from '../../format/recordTime';
import type { Row } from './hospitalApi';

// How the hospital registers word their rows.

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

export const textField = (row: Row, field: string) => textOf(row[field]);

// "<type> · <capacity> beds"; a missing part stays empty.
export function wardLine(ward: Row): string {
  return `${textOf(ward.type)} · ${textOf(ward.bedCapacity)} beds`;
}

// "<local date and time> · <status>"; "—" for a time that cannot be read.
export function encounterLine(encounter: Row): string {
  const time = recordTime(encounter.encounteredAt);
  return `${time === null ? '—' : time.toLocaleString()} · ${textOf(encounter.status)}`;
}
