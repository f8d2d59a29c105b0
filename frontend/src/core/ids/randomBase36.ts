// `length` characters of 0-9a-z from the system random source, each equally likely.
export function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  // 252 is the largest multiple of 36 below 256: rejecting the bytes above it keeps every
  // character equally likely.
  let text = '';
  for (const byte of bytes) text += byte < 252 ? (byte % 36).toString(36) : '';
  return text.length === length ? text : text + randomBase36(length - text.length);
}
