// The heroicons (24-pixel outline) that the screens name, imported one by one so that only the
// icons in use reach the bundle. Add an icon here before naming it in a screen.
import archiveBox from 'heroicons/24/outline/archive-box.svg?raw';
import arrowPath from 'heroicons/24/outline/arrow-path.svg?raw';
import arrowRightStartOnRectangle from 'heroicons/24/outline/arrow-right-start-on-rectangle.svg?raw';
import arrowsPointingIn from 'heroicons/24/outline/arrows-pointing-in.svg?raw';
import arrowsPointingOut from 'heroicons/24/outline/arrows-pointing-out.svg?raw';
import banknotes from 'heroicons/24/outline/banknotes.svg?raw';
import bars2 from 'heroicons/24/outline/bars-2.svg?raw';
import bars3 from 'heroicons/24/outline/bars-3.svg?raw';
import beaker from 'heroicons/24/outline/beaker.svg?raw';
import bell from 'heroicons/24/outline/bell.svg?raw';
import bellAlert from 'heroicons/24/outline/bell-alert.svg?raw';
import buildingStorefront from 'heroicons/24/outline/building-storefront.svg?raw';
import calendarDays from 'heroicons/24/outline/calendar-days.svg?raw';
import check from 'heroicons/24/outline/check.svg?raw';
import checkCircle from 'heroicons/24/outline/check-circle.svg?raw';
import chevronUpDown from 'heroicons/24/outline/chevron-up-down.svg?raw';
import clipboardDocumentList from 'heroicons/24/outline/clipboard-document-list.svg?raw';
import cloudArrowUp from 'heroicons/24/outline/cloud-arrow-up.svg?raw';
import cog6Tooth from 'heroicons/24/outline/cog-6-tooth.svg?raw';
import computerDesktop from 'heroicons/24/outline/computer-desktop.svg?raw';
import creditCard from 'heroicons/24/outline/credit-card.svg?raw';
import documentText from 'heroicons/24/outline/document-text.svg?raw';
import exclamationTriangle from 'heroicons/24/outline/exclamation-triangle.svg?raw';
import fire from 'heroicons/24/outline/fire.svg?raw';
import heart from 'heroicons/24/outline/heart.svg?raw';
import homeModern from 'heroicons/24/outline/home-modern.svg?raw';
import informationCircle from 'heroicons/24/outline/information-circle.svg?raw';
import key from 'heroicons/24/outline/key.svg?raw';
import magnifyingGlass from 'heroicons/24/outline/magnifying-glass.svg?raw';
import pencil from 'heroicons/24/outline/pencil.svg?raw';
import printer from 'heroicons/24/outline/printer.svg?raw';
import receiptPercent from 'heroicons/24/outline/receipt-percent.svg?raw';
import rectangleGroup from 'heroicons/24/outline/rectangle-group.svg?raw';
import shieldCheck from 'heroicons/24/outline/shield-check.svg?raw';
import signalSlash from 'heroicons/24/outline/signal-slash.svg?raw';
import sparkles from 'heroicons/24/outline/sparkles.svg?raw';
import squares2x2 from 'heroicons/24/outline/squares-2x2.svg?raw';
import tag from 'heroicons/24/outline/tag.svg?raw';
import trash from 'heroicons/24/outline/trash.svg?raw';
import truck from 'heroicons/24/outline/truck.svg?raw';
import users from 'heroicons/24/outline/users.svg?raw';
import xMark from 'heroicons/24/outline/x-mark.svg?raw';

export const ICONS = {
  'archive-box': archiveBox,
  'arrow-path': arrowPath,
  'arrow-right-start-on-rectangle': arrowRightStartOnRectangle,
  'arrows-pointing-in': arrowsPointingIn,
  'arrows-pointing-out': arrowsPointingOut,
  banknotes,
  'bars-2': bars2,
  'bars-3': bars3,
  beaker,
  bell,
  'bell-alert': bellAlert,
  'building-storefront': buildingStorefront,
  'calendar-days': calendarDays,
  check,
  'check-circle': checkCircle,
  'chevron-up-down': chevronUpDown,
  'clipboard-document-list': clipboardDocumentList,
  'cloud-arrow-up': cloudArrowUp,
  'cog-6-tooth': cog6Tooth,
  'computer-desktop': computerDesktop,
  'credit-card': creditCard,
  'document-text': documentText,
  'exclamation-triangle': exclamationTriangle,
  fire,
  heart,
  'home-modern': homeModern,
  'information-circle': informationCircle,
  key,
  'magnifying-glass': magnifyingGlass,
  pencil,
  printer,
  'receipt-percent': receiptPercent,
  'rectangle-group': rectangleGroup,
  'shield-check': shieldCheck,
  'signal-slash': signalSlash,
  sparkles,
  'squares-2x2': squares2x2,
  tag,
  trash,
  truck,
  users,
  'x-mark': xMark,
} as const;

export type IconName = keyof typeof ICONS;
