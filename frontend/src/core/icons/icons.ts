// The heroicons (24-pixel outline) that the screens name, imported one by one so that only the
// icons in use reach the bundle. Add an icon here before naming it in a screen.
import exclamationTriangle from 'heroicons/24/outline/exclamation-triangle.svg?raw';

export const ICONS = {
  'exclamation-triangle': exclamationTriangle,
} as const;

export type IconName = keyof typeof ICONS;
