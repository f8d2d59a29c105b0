// Printing an order's receipt on the register's thermal printer, used after a sale, by "Print last"
// and by the transactions screen.

export interface PrintReceiptOptions {
  // The receipt document already held, so printing need not read it again.
  receipt?: Record<string, unknown>;
  openCashDrawer?: boolean;
}

export interface PrintReceiptAnswer {
  message: string;
  orderId: string;
  skipped?: boolean;
}

export const RECEIPT_PRINTING_NOT_AVAILABLE = 'Receipt printing is not available yet';

// placeholder: the thermal print job, printer selection and sending come with "Receipt printing and
// the receipt dialog".
export async function printOrderReceipt(orderId: string, options: PrintReceiptOptions = {}): Promise<PrintReceiptAnswer> {
  void orderId;
  void options;
  throw new Error(RECEIPT_PRINTING_NOT_AVAILABLE);
}
