import { isWebshell } from '../../webshell/webshell';

// placeholder: the reactive session store (token, refresh token, user) comes with issue 52
// ("The local API client, sign-in and the session"); until then it answers from storage.
const SESSION_KEYS = ['token', 'refreshToken', 'user'] as const;

function storedText(key: string): string | null {
  const chosen = isWebshell() ? window.localStorage : window.sessionStorage;
  for (const storage of [chosen, window.localStorage]) {
    try {
      const value = storage.getItem(key);
      if (value !== null && value !== '' && value !== 'undefined' && value !== 'null') return value;
    } catch {
      // Storage refused: the key counts as absent.
    }
  }
  return null;
}

export function hasStoredSession(): boolean {
  return storedText('token') !== null || storedText('refreshToken') !== null;
}

// placeholder: issue 52 also resets the terminal selection and the cart held in memory.
export function logout(): void {
  for (const storage of [window.sessionStorage, window.localStorage]) {
    try {
      for (const key of SESSION_KEYS) storage.removeItem(key);
    } catch {
      // Nothing more can be done about a refused storage.
    }
  }
  try {
    window.localStorage.removeItem('pos-terminal-v1');
    window.localStorage.removeItem('pos-cart-v1');
  } catch {
    // As above.
  }
}
