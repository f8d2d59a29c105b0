// Every file the page hands the user (receipts, reports, exports) lands in the Downloads folder
// through this one link; the shell adds " (1)" when the name is taken.

// The blob's address is released once the download has been handed over.
export function saveFile(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
