// What every modal overlay of the till does with the events and the focus around it.

// Nothing typed or pressed in an overlay reaches the screen behind it, nor the page's own
// document-wide listeners (a scan, a select list closing, a table losing its selection).
export function keepFromPage(event: Event): void {
  event.stopPropagation();
}

// A press on the dim backdrop leaves the focus in the overlay, where its keys work.
export function keepFocus(event: MouseEvent): void {
  event.stopPropagation();
  if (event.target === event.currentTarget) event.preventDefault();
}

// The routed application is inert while an overlay lock is held, so an overlay lives on the body,
// outside it. Moves `node` there and answers the function that removes it.
export function placeOnBody(node: HTMLElement): () => void {
  document.body.appendChild(node);
  return () => node.remove();
}

// An attachment: the overlay on the body, its `data-pos-autofocus` element focused.
export function aboveApplication(node: HTMLElement): () => void {
  const remove = placeOnBody(node);
  node.querySelector<HTMLElement>('[data-pos-autofocus]')?.focus();
  return remove;
}
