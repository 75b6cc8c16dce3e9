// The look of the terminals, taken from the settings: applied when a terminal opens and again to every
// open terminal whenever the settings change. (Their colours follow the page's theme on their own.)
// Only types come from xterm.js here, so the shell can hold a look without loading the terminal's code
// before a tab opens.
import { useEffect, useRef, type RefObject } from 'react';
import type { ITerminalOptions, Terminal } from '@xterm/xterm';
import type { AppSettings } from '../bridge/types';
import { terminalThemeFor } from './terminal/terminalTheme';

export interface TerminalLook {
  fontSize: number;
  fontFamily: string;
  scrollback: number;
}

export const DEFAULT_LOOK: TerminalLook = {
  fontSize: 13,
  fontFamily: 'Consolas, "Courier New", monospace',
  scrollback: 5000,
};

/** The most scrollback a terminal keeps, the settings dialog's upper limit: a bound on a tab's memory. */
export const MAX_SCROLLBACK = 100000;

function boundedScrollback(lines: number): number {
  return Math.min(Math.max(0, lines), MAX_SCROLLBACK);
}

/** The terminals' look for these settings (none yet: the defaults). */
export function lookOf(settings: AppSettings | null): TerminalLook {
  if (!settings) return DEFAULT_LOOK;
  return {
    fontSize: settings.fontSize || DEFAULT_LOOK.fontSize,
    fontFamily: settings.fontFamily || DEFAULT_LOOK.fontFamily,
    scrollback: settings.scrollback ?? DEFAULT_LOOK.scrollback,
  };
}

/** The options a new terminal opens with. */
export function terminalOptions(look: TerminalLook): ITerminalOptions {
  return {
    cursorBlink: true,
    fontSize: look.fontSize,
    fontFamily: look.fontFamily,
    scrollback: boundedScrollback(look.scrollback),
    theme: terminalThemeFor(),
  };
}

/** Gives an open terminal `look`; true when its cell size may have changed (it needs a refit). */
export function applyLook(terminal: Terminal, look: TerminalLook): boolean {
  const o = terminal.options;
  const resized = o.fontSize !== look.fontSize || o.fontFamily !== look.fontFamily;
  const scrollback = boundedScrollback(look.scrollback);
  if (o.fontSize !== look.fontSize) o.fontSize = look.fontSize;
  if (o.fontFamily !== look.fontFamily) o.fontFamily = look.fontFamily;
  if (o.scrollback !== scrollback) o.scrollback = scrollback;
  return resized;
}

/** Keeps the open terminal in `holder` in step with `look`; `refit` runs when its cell size changed
 * (fit to the pane and report the new size). */
export function useLiveLook(holder: RefObject<{ terminal: Terminal } | null>, look: TerminalLook, refit: () => void) {
  const refitNow = useRef(refit);
  refitNow.current = refit;
  useEffect(() => {
    const t = holder.current;
    if (!t) return;
    try {
      if (applyLook(t.terminal, look)) refitNow.current();
    } catch (err) {
      console.error('[TerminalView] 应用终端设置失败：', err);
    }
  }, [holder, look]);
}
