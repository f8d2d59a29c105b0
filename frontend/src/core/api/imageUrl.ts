// Pictures of the one outside library that the till's image redirect allows go through that
// redirect; every other address is used as it is.
export const MEDIA_LIBRARY_PREFIX = 'https://images.unsplash.com/';

export function proxiedImageUrl(url: string | null | undefined, apiBase: string): string | null {
  if (!url) return null;
  if (!url.startsWith(MEDIA_LIBRARY_PREFIX)) return url;
  return `${apiBase}/images/proxy?url=${encodeURIComponent(url)}`;
}
