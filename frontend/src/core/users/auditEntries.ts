// The audit log as the audit screen lists it.

export interface AuditEntry {
  id: string;
  description: string;
  createdAt: string | null;
  entityType: string | null;
  entityId: string | null;
  eventType: string | null;
  userId: string | null;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

const textOrNone = (value: unknown): string | null =>
  typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : null;

// The answer when it is a list, else its `items`, else its `data`; only objects are kept.
export function auditEntries(answer: unknown): AuditEntry[] {
  const list = Array.isArray(answer)
    ? answer
    : isRecord(answer) && Array.isArray(answer.items)
      ? answer.items
      : isRecord(answer) && Array.isArray(answer.data)
        ? answer.data
        : [];
  return list.filter(isRecord).map((entry, index) => ({
    id: textOrNone(entry.id) || `audit-${index}`,
    description: textOrNone(entry.description) || textOrNone(entry.message) || 'Audit event',
    createdAt: textOrNone(entry.createdAt),
    entityType: textOrNone(entry.entityType),
    entityId: textOrNone(entry.entityId),
    eventType: textOrNone(entry.eventType),
    userId: textOrNone(entry.userId),
  }));
}

// The till writes epoch milliseconds: a text of digits only is read as those, anything else as a
// date text; empty or unreadable shows "-".
export function auditTime(value: string | null): string {
  if (value === null || value.trim() === '') return '-';
  const date = /^\d+$/.test(value.trim()) ? new Date(Number(value.trim())) : new Date(value);
  return Number.isNaN(date.getTime()) ? '-' : date.toLocaleString();
}

export function auditDetail(entry: AuditEntry): string {
  return `${entry.entityType || 'Entity'} ${entry.entityId || '-'} · event ${entry.eventType || '-'} · user ${entry.userId || 'system'}`;
}
