// "Print last" in the cart header: the register's last receipt again, on screen and on the printer.
export interface PrintLastRequest {
  orderId: string;
  paperWidthMm: number;
  openCashDrawer: boolean;
}

// placeholder: reading the receipt with the fiscal wait, the dialog and printing with the drawer kick
// come with "Receipt printing and the receipt dialog".
export async function printLastReceipt(request: PrintLastRequest): Promise<void> {
  void request;
}
