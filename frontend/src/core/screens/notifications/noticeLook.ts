import type { IconName } from '../../icons/icons';
import type { PosNotification } from '../../stores/notifications.svelte';

// How one notice looks in the Notification Center: its icon, its tint, its category's caption
// and its time.

export function noticeIcon(notice: PosNotification): IconName {
  if (notice.category === 'fiscal-printer') return 'printer';
  if (notice.severity === 'error' || notice.severity === 'warning') return 'exclamation-triangle';
  if (notice.severity === 'success') return 'check-circle';
  return 'information-circle';
}

export function noticeTint(notice: PosNotification): string {
  switch (notice.severity) {
    case 'error':
      return 'bg-rose-100 text-rose-700';
    case 'warning':
      return 'bg-amber-100 text-amber-700';
    case 'success':
      return 'bg-emerald-100 text-emerald-700';
    default:
      return 'bg-blue-100 text-blue-700';
  }
}

const CATEGORY_CAPTIONS: Record<string, string> = {
  'fiscal-printer': 'Fiscal printer',
  sync: 'Sync',
  register: 'Register',
};

export function categoryCaption(category: unknown): string {
  return (typeof category === 'string' && CATEGORY_CAPTIONS[category]) || 'System';
}

export function noticeTime(createdAt: unknown, locale?: string): string {
  const time = typeof createdAt === 'string' || typeof createdAt === 'number' ? new Date(createdAt) : null;
  if (!time || Number.isNaN(time.getTime())) return 'Unknown time';
  return time.toLocaleString(locale, { month: 'short', day: '2-digit', hour: '2-digit', minute: '2-digit' });
}

export type NoticeFilter = 'all' | 'actionable' | 'non-actionable' | 'unread';

export const NOTICE_FILTERS: Array<{ key: NoticeFilter; label: string }> = [
  { key: 'all', label: 'All' },
  { key: 'actionable', label: 'Actionable' },
  { key: 'non-actionable', label: 'Non-actionable' },
  { key: 'unread', label: 'Unread' },
];

export function matchesFilter(notice: PosNotification, filter: NoticeFilter): boolean {
  switch (filter) {
    case 'actionable':
      return notice.actionable === true;
    case 'non-actionable':
      return notice.actionable !== true;
    case 'unread':
      return !notice.readAt;
    default:
      return true;
  }
}
