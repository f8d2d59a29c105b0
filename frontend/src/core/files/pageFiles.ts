// The page's way out to a printer: a hidden frame to print from (files leave through saveFile).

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
