// Why the page last left the signed-in screens without the cashier asking, for the sign-in screen
// to say once.

export const SIGNED_IN_ELSEWHERE = 'You were signed out because this till was signed in elsewhere.';

let reason = '';

export function noteSignOutReason(text: string): void {
  reason = text;
}

// The reason, cleared as it is read.
export function takeSignOutReason(): string {
  const text = reason;
  reason = '';
  return text;
}
