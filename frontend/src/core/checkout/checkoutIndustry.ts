import type { CheckoutSlug } from './panelRatio';

// What differs between the industries that sell through the shared checkout screen.
export interface CheckoutIndustry {
  slug: CheckoutSlug;
  description: string;
  workflow: string;
}

const INDUSTRIES: Readonly<Record<number, CheckoutIndustry>> = {
  1: {
    slug: 'retail',
    description: 'Scan or search products, apply discounts, and take payment. Lines and totals stay visible while you sell.',
    workflow: 'Retail flow: fast item lookup → cart → pay.',
  },
  2: {
    slug: 'pharmacy',
    description:
      'Same fast register layout — when a SKU requires a prescription, attach the Rx before completing the sale.',
    workflow: 'Pharmacy: verify batch picks (FEFO) and Rx linkage on controlled lines.',
  },
  3: {
    slug: 'salon',
    description: 'Ring up services and retail — link to appointments when checking out a booked service.',
    workflow: 'Salon: appointment → service line on the ticket, or walk-in retail.',
  },
  5: {
    slug: 'hotel',
    description: 'Point-of-sale for outlets — link charges to guest folio when the guest is in-house.',
    workflow: 'Hotel: reservation → room → folio charges + outlet POS.',
  },
  6: {
    slug: 'invoicing',
    description:
      'Quick cash/card sales when needed — most revenue may be invoice-driven rather than basket retail.',
    workflow: 'Invoicing: customer → invoice → payment application → AR balance.',
  },
};

// Unknown industries sell as retail does.
export function checkoutIndustry(code: number): CheckoutIndustry {
  return INDUSTRIES[code] ?? INDUSTRIES[1];
}

// "HH:MM" of the moment the screen opened.
export function openedAtText(date: Date): string {
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}
