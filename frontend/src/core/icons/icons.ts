// The heroicons (24-pixel outline) that the screens name, imported one by one so that only the
// icons in use reach the bundle. Add an icon here before naming it in a screen.
import bell from 'heroicons/24/outline/bell.svg?raw';
import bellAlert from 'heroicons/24/outline/bell-alert.svg?raw';
import check from 'heroicons/24/outline/check.svg?raw';
import checkCircle from 'heroicons/24/outline/check-circle.svg?raw';
import chevronUpDown from 'heroicons/24/outline/chevron-up-down.svg?raw';
import exclamationTriangle from 'heroicons/24/outline/exclamation-triangle.svg?raw';
import informationCircle from 'heroicons/24/outline/information-circle.svg?raw';
import magnifyingGlass from 'heroicons/24/outline/magnifying-glass.svg?raw';
import printer from 'heroicons/24/outline/printer.svg?raw';
import xMark from 'heroicons/24/outline/x-mark.svg?raw';

export const ICONS = {
  bell,
  'bell-alert': bellAlert,
  check,
  'check-circle': checkCircle,
  'chevron-up-down': chevronUpDown,
  'exclamation-triangle': exclamationTriangle,
  'information-circle': informationCircle,
  'magnifying-glass': magnifyingGlass,
  printer,
  'x-mark': xMark,
} as const;

export type IconName = keyof typeof ICONS;
