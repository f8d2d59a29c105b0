// Where a select field's list goes: under the field, or above it when the room below is short
// and the room above is larger. The list never gets shorter than 96 px, even where it then
// runs past the window's edge.
export const LIST_GAP_PX = 4;
export const LIST_MARGIN_PX = 8;
export const LIST_MAX_HEIGHT_PX = 288;
export const LIST_MIN_HEIGHT_PX = 96;

export interface ListPlacement {
  above: boolean;
  left: number;
  minWidth: number;
  maxHeight: number;
  // The list's top edge below the field, or its bottom edge's distance from the window's bottom.
  top: number | null;
  bottom: number | null;
}

export function placeList(
  field: { top: number; bottom: number; left: number; width: number },
  windowHeight: number,
): ListPlacement {
  const roomBelow = windowHeight - field.bottom - LIST_GAP_PX - LIST_MARGIN_PX;
  const roomAbove = field.top - LIST_GAP_PX - LIST_MARGIN_PX;
  const above = roomBelow < LIST_MAX_HEIGHT_PX && roomAbove > roomBelow;
  const room = above ? roomAbove : roomBelow;
  return {
    above,
    left: field.left,
    minWidth: field.width,
    maxHeight: Math.max(LIST_MIN_HEIGHT_PX, Math.min(LIST_MAX_HEIGHT_PX, room)),
    top: above ? null : field.bottom + LIST_GAP_PX,
    bottom: above ? windowHeight - field.top + LIST_GAP_PX : null,
  };
}
