// The sentences a cashier reads for a failed request, from its status and the till's message.

export const LOGIN_FAILED = 'Unable to login. Please check username and password.';
export const SESSION_EXPIRED = 'Your session has expired. Please log in again.';
export const NO_PERMISSION = 'You do not have permission to perform this action.';
export const NOT_FOUND = 'The requested resource could not be found.';
export const TOO_MANY_REQUESTS = 'Too many requests. Please wait a moment and try again.';
export const SERVER_ERROR = 'A server error occurred. Please try again.';
export const UNEXPECTED_ERROR = 'Unexpected error.';
export const STORAGE_FULL = "The till's disk is full. Free some space, then try again.";

const ANSWER_FIELDS = ['message', 'error', 'detail', 'title'] as const;
const SCREEN_FIELDS = [...ANSWER_FIELDS, 'errorMessage'] as const;

// The HTTP client's own texts and bare status lines say nothing a cashier can act on.
const GENERIC = /^(?:request failed with status code|pos api|http)\s*\d{3}$/;

export function isGenericMessage(message: string | null | undefined): boolean {
  const text = (message ?? '').trim().toLowerCase();
  return text === '' || GENERIC.test(text);
}

// The path ends with "/auth/login", with or without a query, in any case.
export function isLoginUrl(url: string | null | undefined): boolean {
  return /\/auth\/login(?:\?.*)?$/i.test(url ?? '');
}

function firstText(body: Record<string, unknown>, fields: readonly string[]): string | null {
  for (const field of fields) {
    const value = body[field];
    if (typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return null;
}

// What the till said: a text body trimmed, else the first non-empty text field of an object,
// else the HTTP client's own message. With the till's error envelope that is its `message`.
export function serverMessageOf(data: unknown, clientMessage: string, fields: readonly string[] = ANSWER_FIELDS): string {
  if (typeof data === 'string') return data.trim();
  if (data !== null && typeof data === 'object' && !Array.isArray(data)) {
    const found = firstText(data as Record<string, unknown>, fields);
    if (found !== null) return found;
  }
  return clientMessage;
}

// The sentence of one error answer (status 400 or more); `url` is the request's full address and
// `code` the answer's error code, when it has one.
export function answerSentence(status: number, url: string, serverMessage: string, code?: unknown): string {
  if (status === 401) return isLoginUrl(url) ? LOGIN_FAILED : SESSION_EXPIRED;
  if (status === 403) return isGenericMessage(serverMessage) ? NO_PERMISSION : serverMessage.trim();
  if (status === 404) return NOT_FOUND;
  if (status === 429) return TOO_MANY_REQUESTS;
  // The till's own words for a full disk tell the cashier what to do.
  if (status === 507) return isGenericMessage(serverMessage) ? STORAGE_FULL : serverMessage.trim();
  // So are its words for a cloud it cannot reach: check the connection, then try again.
  if (status === 503 && code === 'cloud_unreachable' && !isGenericMessage(serverMessage)) return serverMessage.trim();
  if (status >= 500) return SERVER_ERROR;
  if (!isGenericMessage(serverMessage)) return serverMessage.trim();
  return `Request failed (${status}). Please try again.`;
}

interface ErrorLike {
  message?: unknown;
  response?: { status?: unknown; data?: unknown };
  config?: { baseURL?: unknown; url?: unknown };
}

export function fullUrlOf(config: { baseURL?: unknown; url?: unknown } | undefined): string {
  const base = typeof config?.baseURL === 'string' ? config.baseURL : '';
  const path = typeof config?.url === 'string' ? config.url : '';
  if (/^[a-z][a-z0-9+.-]*:/i.test(path)) return path;
  return `${base}${path}`;
}

// The sentence a screen shows for a failed request; `fallback` when nothing better is known.
// Errors without an answer (connection refused, time-out) show the HTTP client's own text.
export function screenMessage(
  error: unknown,
  fallback: string = UNEXPECTED_ERROR,
  options: { isLogin?: boolean } = {},
): string {
  const failure = (error !== null && typeof error === 'object' ? error : {}) as ErrorLike;
  const own =
    typeof error === 'string' ? error.trim() : typeof failure.message === 'string' ? failure.message.trim() : '';
  const status = typeof failure.response?.status === 'number' ? failure.response.status : null;
  const server = failure.response ? serverMessageOf(failure.response.data, own, SCREEN_FIELDS) : '';

  if (status === 401 && (options.isLogin || isLoginUrl(fullUrlOf(failure.config)))) return LOGIN_FAILED;
  if (status !== null && isGenericMessage(server)) {
    if (status === 401) return SESSION_EXPIRED;
    if (status === 403) return NO_PERMISSION;
    if (status === 404) return NOT_FOUND;
    if (status === 429) return TOO_MANY_REQUESTS;
    if (status === 507) return STORAGE_FULL;
    if (status >= 500) return SERVER_ERROR;
  }
  if (!isGenericMessage(server)) return server;
  if (!isGenericMessage(own)) return own;
  return fallback;
}
