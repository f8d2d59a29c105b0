import { CHANNEL_CHOICES } from './reportModel';

// The executive dashboard as the screen reads it: scorecards, metric lines, sales by channel and
// the exceptions with the records they come from.

export interface DashboardFigure {
  key: string;
  label: string;
  value: unknown;
  format: string;
}

export interface DashboardException {
  id: string;
  title: string;
  severity: string;
  description: string;
  sourceType: string;
  sourceId: string;
  // The record's receipt number or name; empty when it has none.
  sourceName: string;
}

export interface ExecutiveDashboard {
  generatedAt: unknown;
  scorecards: DashboardFigure[];
  verticalMetrics: DashboardFigure[];
  channelPerformance: { channel: string; totalSales: unknown }[];
  exceptions: DashboardException[];
}

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const text = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const list = (value: unknown) => (Array.isArray(value) ? value.map(record) : []);

const figureOf = (entry: Record<string, unknown>): DashboardFigure => ({
  key: text(entry.key),
  label: text(entry.label) || text(entry.key),
  value: entry.value,
  format: text(entry.format),
});

// A channel by the name the report filter gives it; one the filter does not know, as it came.
export function channelName(code: string): string {
  return CHANNEL_CHOICES.find((choice) => choice.value !== '' && choice.value === code.trim().toLowerCase())?.label ?? code;
}

export function executiveDashboardOf(data: unknown): ExecutiveDashboard {
  const answer = record(data);
  return {
    generatedAt: answer.generatedAt,
    scorecards: list(answer.scorecards).map(figureOf),
    verticalMetrics: list(answer.verticalMetrics).map(figureOf),
    channelPerformance: list(answer.channelPerformance).map((entry) => ({ channel: channelName(text(entry.channel) || 'pos'), totalSales: entry.totalSales })),
    exceptions: list(answer.exceptions).map((entry) => ({
      id: text(entry.id),
      title: text(entry.title),
      severity: text(entry.severity),
      description: text(entry.description),
      sourceType: text(entry.sourceType),
      sourceId: text(entry.sourceId),
      sourceName: text(entry.sourceName).trim(),
    })),
  };
}

const SOURCE_WORDS: Readonly<Record<string, string>> = {
  order: 'Sale',
  return: 'Return of sale',
  fbr_invoice: 'Fiscal invoice of sale',
  inventory_level: 'Product',
  customer: 'Customer',
  payment_settlement_batch: 'Settlement',
};

// The record an exception comes from, as a person reads it: a sale by its receipt number, a
// product or a customer by name; never the record's id.
export function exceptionSource(exception: Pick<DashboardException, 'sourceType' | 'sourceName'>): string {
  const word = SOURCE_WORDS[exception.sourceType] ?? 'Record';
  return exception.sourceName === '' ? word : `${word} ${exception.sourceName}`;
}

export function severityTone(severity: string): 'red' | 'amber' | 'grey' {
  return severity === 'critical' ? 'red' : severity === 'warning' ? 'amber' : 'grey';
}
