// Where the SFTP panel goes: a column beside the terminal while that still leaves the terminal 80
// columns, narrowing down to a width that still shows names, and only in a window too narrow even
// for that over the terminal's right part, so the terminal never shrinks to a strip of a few columns
// because the panel opened, and a terminal of usual size is never covered.

export const SFTP_PANEL_WIDTH = 380;
export const SFTP_PANEL_MIN_WIDTH = 240;
export const MIN_TERMINAL_COLUMNS = 80;
// The terminal's padding (8px at each side) and its scroll bar beside the cells.
const TERMINAL_FRAME = 16 + 14;

export interface PanelPlacement {
  /** Over the terminal instead of beside it. */
  overlay: boolean;
  /** The panel's width in pixels. */
  width: number;
}

/**
 * Where the panel goes: `room` is the width the terminal and a panel beside it would share (the
 * window less the sidebar), `cellWidth` the width of one terminal column.
 */
export function panelPlacement(room: number, cellWidth: number): PanelPlacement {
  const spare = Math.floor(room - (MIN_TERMINAL_COLUMNS * cellWidth + TERMINAL_FRAME));
  if (spare >= SFTP_PANEL_MIN_WIDTH) return { overlay: false, width: Math.min(SFTP_PANEL_WIDTH, spare) };
  return { overlay: true, width: SFTP_PANEL_WIDTH };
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
