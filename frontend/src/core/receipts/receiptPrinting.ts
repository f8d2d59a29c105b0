import { coreApi } from '../api/coreApi';
import { createHardwareApi, type HardwareApi } from '../api/resources/hardware';
import { createOrdersApi } from '../api/resources/orders';
import { isWebshell } from '../../webshell/webshell';
import { isCashSale, storedDrawerLedger, type DrawerLedger } from './drawerLedger';
import { fiscalLogoDataUrl, productLogoDataUrl } from './logos';
import type { ReceiptDocument } from './receiptDocument';
import { buildReceiptJob } from './receiptJob';
import { receiptForPrinting, receiptWithFiscalWait } from './receiptSource';
import { renderTextImage } from './textImage';
import { listPrinters, selectPrinter, sendPrintJob, type Invoke } from './thermalPlugin';
import { cloudReachability } from '../status/cloudReachability';

// Printing an order's receipt on the register's thermal printer, used after a sale, by "Print last"
// and by the transactions screen.

export interface PrintReceiptOptions {
  // The receipt document already held, so printing need not read it again.
  receipt?: Record<string, unknown>;
  // Asks for the drawer pulse; it is sent only with the first receipt of a cash sale.
  openCashDrawer?: boolean;
  // The restaurant's receipt layout.
  restaurant?: boolean;
}

export interface PrintReceiptAnswer {
  message: string;
  orderId: string;
  skipped?: boolean;
}

export const RECEIPT_SENT = 'Receipt sent to thermal printer.';
export const BROWSER_PRINTING_DISABLED = 'Browser printing is disabled for online POS. Showing the receipt preview instead.';

export interface ReceiptPrintingDeps {
  inShell(): boolean;
  readReceipt(orderId: string): Promise<ReceiptDocument>;
  hardware: Pick<HardwareApi, 'getConfig'>;
  invoke: Invoke;
  isOffline(): boolean;
  sleep(ms: number): Promise<void>;
  productLogo(): Promise<string | null>;
  fiscalLogo(): Promise<string | null>;
  textImage(value: string, bold: boolean, widthPx: number): Promise<string>;
  formatDate?(date: Date): string;
  drawer?: DrawerLedger;
}

// The page's cloud reachability flag: offline, no fiscal particulars can arrive.
function pageOffline(): boolean {
  return cloudReachability.isOffline();
}

function pageDeps(): ReceiptPrintingDeps {
  const orders = createOrdersApi(coreApi);
  return {
    inShell: isWebshell,
    readReceipt: (orderId) => orders.receipt(orderId),
    hardware: createHardwareApi(coreApi),
    invoke: (command, args) => coreApi.invoke(command, args),
    isOffline: pageOffline,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    productLogo: productLogoDataUrl,
    fiscalLogo: fiscalLogoDataUrl,
    textImage: renderTextImage,
    drawer: storedDrawerLedger(),
  };
}

export async function printReceiptWith(
  deps: ReceiptPrintingDeps,
  orderId: string,
  options: PrintReceiptOptions = {},
): Promise<PrintReceiptAnswer> {
  if (!deps.inShell()) return { message: BROWSER_PRINTING_DISABLED, orderId, skipped: true };
  const receipt = await receiptForPrinting(orderId, options.receipt, deps);
  const config = await deps.hardware.getConfig();
  // A plug-in that cannot list its printers may still reach the configured one.
  const printer = selectPrinter(config, await listPrinters(deps.invoke).catch(() => []));
  const [productLogo, fiscalLogo] = await Promise.all([deps.productLogo(), deps.fiscalLogo()]);
  const openCashDrawer = options.openCashDrawer === true && isCashSale(receipt) && !(deps.drawer?.opened(orderId) ?? false);
  const job = await buildReceiptJob(receipt, {
    printer,
    paperWidthMm: config.printerPaperWidthMm,
    openCashDrawer,
    restaurant: options.restaurant,
    revenueAuthority: config.revenueAuthority,
    fbrPosFeeAmount: config.fbrPosFeeAmount,
    productLogo,
    fiscalLogo,
    textImage: deps.textImage,
    formatDate: deps.formatDate,
  });
  await sendPrintJob(deps.invoke, job, orderId);
  // A print that failed opened nothing, so the next try still opens the drawer.
  if (openCashDrawer) deps.drawer?.markOpened(orderId);
  return { message: RECEIPT_SENT, orderId };
}

export async function printOrderReceipt(orderId: string, options: PrintReceiptOptions = {}): Promise<PrintReceiptAnswer> {
  return printReceiptWith(pageDeps(), orderId, options);
}

// The receipt of an order with the wait for fiscal particulars that follows a sale.
export function readReceiptForOrder(orderId: string, start?: ReceiptDocument): Promise<ReceiptDocument> {
  return receiptWithFiscalWait(orderId, pageDeps(), start);
}
