// An input that selects its whole text when it gains the focus, so a cashier types over an
// amount instead of appending to it. A pointer press that brings the focus would collapse the
// selection again on its mouseup; that one mouseup is therefore kept from doing so.
export function selectOnFocus(node: HTMLInputElement | HTMLTextAreaElement): () => void {
  let focusingByPointer = false;
  const onPointerDown = () => {
    focusingByPointer = document.activeElement !== node;
  };
  const onFocus = () => node.select();
  const onMouseUp = (event: Event) => {
    if (focusingByPointer) event.preventDefault();
    focusingByPointer = false;
  };
  node.addEventListener('pointerdown', onPointerDown);
  node.addEventListener('focus', onFocus);
  node.addEventListener('mouseup', onMouseUp);
  return () => {
    node.removeEventListener('pointerdown', onPointerDown);
    node.removeEventListener('focus', onFocus);
    node.removeEventListener('mouseup', onMouseUp);
  };
}
