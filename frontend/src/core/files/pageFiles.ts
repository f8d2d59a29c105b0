// The page's own ways out to a file or a printer: a download by a hidden link, and a hidden frame
// to print from.

// Saves `blob` as `fileName` in the Downloads folder; answers the blob's address, which the caller
// revokes when nothing needs it any more.
export function saveDownload(blob: Blob, fileName: string): string {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  return url;
}

export interface HiddenFrame {
  frame: HTMLIFrameElement;
  page: Document;
  view: Window;
}

// An invisible frame on the page, or null (and no frame left behind) when it has no document.
export function hiddenFrame(): HiddenFrame | null {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden';
  document.body.appendChild(frame);
  const page = frame.contentDocument;
  const view = frame.contentWindow;
  if (!page || !view) {
    frame.remove();
    return null;
  }
  return { frame, page, view };
}
