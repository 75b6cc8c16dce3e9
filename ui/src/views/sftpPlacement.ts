// Where the SFTP panel goes: a column beside the terminal while that still leaves the terminal 80
// columns, otherwise over the terminal's right part (a narrow window), so the terminal never shrinks
// to a strip of a few columns because the panel opened.

export const SFTP_PANEL_WIDTH = 380;
export const MIN_TERMINAL_COLUMNS = 80;
// The terminal's padding (8px at each side) and its scroll bar beside the cells.
const TERMINAL_FRAME = 16 + 14;

/**
 * Whether the panel lies over the terminal: `room` is the width the terminal and a panel beside it
 * would share (the window less the sidebar), `cellWidth` the width of one terminal column.
 */
export function panelOverlays(room: number, cellWidth: number): boolean {
  return room - SFTP_PANEL_WIDTH < MIN_TERMINAL_COLUMNS * cellWidth + TERMINAL_FRAME;
}

/**
 * The width of one terminal column for a font, measured as the page draws it; without a canvas (unit
 * tests) the usual monospace proportion.
 */
export function cellWidthOf(fontSize: number, fontFamily: string, doc: Document = document): number {
  const context = doc.createElement('canvas').getContext?.('2d');
  if (context) {
    context.font = `${fontSize}px ${fontFamily}`;
    const width = context.measureText('0'.repeat(20)).width / 20;
    if (width > 0) return width;
  }
  return fontSize * 0.6;
}
