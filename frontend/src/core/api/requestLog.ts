// The restaurant's request timing log: one entry per answer, the last 500 kept, published on the
// page as `__quorvelPosApiPerf` for the support desk. No headers are kept, so no token.

export interface RequestLogEntry {
  id: number;
  method: string;
  url: string;
  status?: number;
  ok: boolean;
  startedAt: string;
  totalMs: number;
  serverMs?: number;
  clientNetworkMs?: number;
  requestId?: string;
  requestBytes?: number;
  responseBytes?: number;
  error?: string;
}

export interface RequestStart {
  startMs: number;
  startedAt: string;
  requestBytes?: number;
}

export interface RequestOutcome {
  method?: string;
  url: string;
  status?: number;
  headers?: Record<string, unknown>;
  data?: unknown;
  error?: string | null;
}

export interface RequestLogSummary {
  count: number;
  writes: number;
  totalP50Ms: number;
  totalP95Ms: number;
  serverP50Ms?: number;
  serverP95Ms?: number;
  slowest: RequestLogEntry[];
}

export const REQUEST_LOG_LIMIT = 500;
const SLOW_WRITE_MS = 1200;

export interface RequestLogDeps {
  now?: () => number;
  nowIso?: () => string;
  console?: Pick<Console, 'warn' | 'table'>;
}

// Nearest rank: sort ascending, take index min(n − 1, max(0, ceil(p/100 × n) − 1)), round.
export function nearestRank(values: number[], percentile: number): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil((percentile / 100) * sorted.length) - 1));
  return Math.round(sorted[index]);
}

// The length of a text body or of its JSON text; none without a body or when it cannot be read.
export function bodySize(body: unknown): number | undefined {
  if (body === undefined || body === null) return undefined;
  if (typeof body === 'string') return body.length;
  if (typeof Blob !== 'undefined' && body instanceof Blob) return body.size;
  if (body instanceof ArrayBuffer) return body.byteLength;
  try {
    const text = JSON.stringify(body);
    return typeof text === 'string' ? text.length : undefined;
  } catch {
    return undefined;
  }
}

function headerValue(headers: Record<string, unknown> | undefined, name: string): unknown {
  if (!headers) return undefined;
  const getter = (headers as { get?: (key: string) => unknown }).get;
  if (typeof getter === 'function') return getter.call(headers, name) ?? undefined;
  return headers[name] ?? headers[name.toLowerCase()];
}

// The first value of `x-pos-duration-ms` when it is a number.
function serverDuration(headers: Record<string, unknown> | undefined): number | undefined {
  let value = headerValue(headers, 'x-pos-duration-ms');
  if (Array.isArray(value)) value = value[0];
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value !== 'string') return undefined;
  const parsed = Number.parseFloat(value.split(',')[0].trim());
  return Number.isFinite(parsed) ? parsed : undefined;
}

export class RequestLog {
  entries: RequestLogEntry[] = [];
  #nextId = 1;
  readonly #now: () => number;
  readonly #nowIso: () => string;
  readonly #console: Pick<Console, 'warn' | 'table'>;

  constructor(deps: RequestLogDeps = {}) {
    this.#now =
      deps.now ?? (typeof performance !== 'undefined' ? () => performance.now() : () => Date.now());
    this.#nowIso = deps.nowIso ?? (() => new Date().toISOString());
    this.#console = deps.console ?? console;
  }

  begin(body: unknown): RequestStart {
    return { startMs: this.#now(), startedAt: this.#nowIso(), requestBytes: bodySize(body) };
  }

  finish(start: RequestStart, outcome: RequestOutcome): RequestLogEntry {
    const totalMs = Math.round(this.#now() - start.startMs);
    const serverMs = serverDuration(outcome.headers);
    const requestId = headerValue(outcome.headers, 'x-request-id');
    const ok = outcome.status !== undefined && outcome.status >= 200 && outcome.status < 300 && !outcome.error;
    const entry: RequestLogEntry = {
      id: this.#nextId++,
      method: (outcome.method || 'GET').toUpperCase(),
      url: outcome.url,
      status: outcome.status,
      ok,
      startedAt: start.startedAt,
      totalMs,
      serverMs,
      clientNetworkMs: serverMs === undefined ? undefined : Math.max(0, totalMs - serverMs),
      requestId: typeof requestId === 'string' ? requestId : undefined,
      requestBytes: start.requestBytes,
      responseBytes: bodySize(outcome.data),
      error: ok ? undefined : outcome.error || 'Request failed',
    };
    this.entries.push(entry);
    if (this.entries.length > REQUEST_LOG_LIMIT) this.entries.splice(0, this.entries.length - REQUEST_LOG_LIMIT);
    if (entry.method !== 'GET' && entry.totalMs >= SLOW_WRITE_MS) {
      this.#console.warn('[pos-api-perf] slow write', entry);
    }
    return entry;
  }

  clear(): void {
    this.entries = [];
  }

  list(): RequestLogEntry[] {
    return [...this.entries];
  }

  slow(n = 20): RequestLogEntry[] {
    return [...this.entries].sort((a, b) => b.totalMs - a.totalMs).slice(0, n);
  }

  writes(): RequestLogEntry[] {
    return this.entries.filter((entry) => entry.method !== 'GET');
  }

  summary(): RequestLogSummary {
    const totals = this.entries.map((entry) => entry.totalMs);
    const servers = this.entries.flatMap((entry) => (entry.serverMs === undefined ? [] : [entry.serverMs]));
    return {
      count: this.entries.length,
      writes: this.writes().length,
      totalP50Ms: nearestRank(totals, 50),
      totalP95Ms: nearestRank(totals, 95),
      serverP50Ms: servers.length > 0 ? nearestRank(servers, 50) : undefined,
      serverP95Ms: servers.length > 0 ? nearestRank(servers, 95) : undefined,
      slowest: this.slow(10),
    };
  }

  table(n = 30): void {
    this.#console.table(
      this.slow(n).map(({ method, url, status, totalMs, serverMs, clientNetworkMs, requestId, error }) => ({
        method,
        url,
        status,
        totalMs,
        serverMs,
        clientNetworkMs,
        requestId,
        error,
      })),
    );
  }
}

export interface PublishedRequestLog {
  readonly entries: RequestLogEntry[];
  clear(): void;
  list(): RequestLogEntry[];
  slow(n?: number): RequestLogEntry[];
  writes(): RequestLogEntry[];
  summary(): RequestLogSummary;
  table(n?: number): void;
  benchmarkOrderPadWrite(n?: number): Promise<RequestLogEntry[]>;
}

declare global {
  interface Window {
    __quorvelPosApiPerf?: PublishedRequestLog;
  }
}

// Published once per page; a later call keeps the first.
export function publishRequestLog(
  log: RequestLog,
  benchmarkOrderPadWrite: (n?: number) => Promise<RequestLogEntry[]>,
): void {
  if (typeof window === 'undefined' || window.__quorvelPosApiPerf) return;
  window.__quorvelPosApiPerf = {
    get entries() {
      return log.entries;
    },
    clear: () => log.clear(),
    list: () => log.list(),
    slow: (n?: number) => log.slow(n),
    writes: () => log.writes(),
    summary: () => log.summary(),
    table: (n?: number) => log.table(n),
    benchmarkOrderPadWrite,
  };
}
