// The user name the users screen proposes from a person's names or e-mail, and the form in which
// a typed user name is kept.

const MAX_USERNAME = 80;

// Lower-cased, white space as ".", only a-z, 0-9, ".", "_" and "-", runs of those three as one
// ".", none at either end, at most 80 characters.
export function normaliseUsername(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/\s+/g, '.')
    .replace(/[^a-z0-9._-]/g, '')
    .replace(/[._-]{2,}/g, '.')
    .replace(/^[._-]+|[._-]+$/g, '')
    .slice(0, MAX_USERNAME);
}

// The non-empty names joined by "."; without names the e-mail's part before the at sign.
export function generateUsername(firstName: string, lastName: string, email: string): string {
  const names = [firstName, lastName].map((name) => name.trim()).filter((name) => name !== '');
  if (names.length > 0) return normaliseUsername(names.join('.'));
  const at = email.indexOf('@');
  return normaliseUsername(at >= 0 ? email.slice(0, at) : email);
}
