import type { ITerminalOptions } from '@xterm/xterm';

// What a terminal looks like, apart from xterm.js itself, so that the shell can hold it without
// loading the terminal's code before a tab opens.

export interface TerminalLook {
  fontSize: number;
  fontFamily: string;
  scrollback: number;
}

export const DEFAULT_LOOK: TerminalLook = { fontSize: 13, fontFamily: 'Consolas, "Courier New", monospace', scrollback: 5000 };

/** The most scrollback a terminal keeps, the settings dialog's upper limit: a bound on a tab's memory. */
export const MAX_SCROLLBACK = 100000;

export function terminalOptions(look: TerminalLook): ITerminalOptions {
  return {
    cursorBlink: true,
    fontSize: look.fontSize,
    fontFamily: look.fontFamily,
    scrollback: Math.min(Math.max(0, look.scrollback), MAX_SCROLLBACK),
    theme: { background: '#1e1f26', foreground: '#d4d7e0', cursor: '#4f8cff', selectionBackground: '#3a3f4d' },
  };
}
