// The text a catalog screen shows for a failed request: the till's answer when it is text, else
// its `message`, else the screen's own sentence.
export function answerText(error: unknown, fallback: string): string {
  const data = (error as { response?: { data?: unknown } } | null)?.response?.data;
  if (typeof data === 'string' && data.trim() !== '') return data.trim();
  const message = (data as { message?: unknown } | null)?.message;
  if (typeof message === 'string' && message.trim() !== '') return message.trim();
  return fallback;
}

// A refusal of the user's rights shows the till's own words; any other failure the screen's.
export function refusalText(error: unknown, fallback: string): string {
  const status = (error as { response?: { status?: unknown } } | null)?.response?.status;
  return status === 403 ? answerText(error, fallback) : fallback;
}
