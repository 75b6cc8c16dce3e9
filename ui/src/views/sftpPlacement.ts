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
 * The width of one terminal column for a font, measured as the page draws it; where nothing is laid
 * out (unit tests) the usual monospace proportion.
 */
export function cellWidthOf(fontSize: number, fontFamily: string, doc: Document = document): number {
  const probe = doc.createElement('span');
  probe.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font-size:${fontSize}px`;
  probe.style.fontFamily = fontFamily;
  probe.textContent = '0'.repeat(20);
  doc.body.appendChild(probe);
  const width = probe.getBoundingClientRect().width / 20;
  probe.remove();
  return width > 0 ? width : fontSize * 0.6;
}
