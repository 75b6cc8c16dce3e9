// The look of the terminals, taken from the settings: applied when a terminal opens and again to every
// open terminal whenever the settings change. (Their colours follow the page's theme on their own.)
// Only types come from xterm.js here, so the shell can hold a look without loading the terminal's code
// before a tab opens.
import { useEffect, useRef, type RefObject } from 'react';
import type { ITerminalOptions, Terminal } from '@xterm/xterm';
import type { AppSettings } from '../bridge/types';
import { MINIMUM_CONTRAST, terminalThemeFor } from './terminal/terminalTheme';
import { DEFAULT_FONT_FAMILY, OLD_DEFAULT_FONT_FAMILY, usableFontFamily } from './terminal/terminalFont';

export type CursorStyle = 'block' | 'underline' | 'bar';

export interface TerminalLook {
  fontSize: number;
  fontFamily: string;
  scrollback: number;
  cursorStyle: CursorStyle;
  cursorBlink: boolean;
}

export const DEFAULT_LOOK: TerminalLook = {
  fontSize: 13,
  fontFamily: DEFAULT_FONT_FAMILY,
  scrollback: 5000,
  cursorStyle: 'block',
  cursorBlink: true,
};

export const CURSOR_STYLES: CursorStyle[] = ['block', 'underline', 'bar'];

/** The most scrollback a terminal keeps, the settings dialog's upper limit: a bound on a tab's memory. */
export const MAX_SCROLLBACK = 100000;

function boundedScrollback(lines: number): number {
  return Math.min(Math.max(0, lines), MAX_SCROLLBACK);
}

/** The terminals' look for these settings (none yet: the defaults). */
export function lookOf(settings: AppSettings | null): TerminalLook {
  if (!settings) return DEFAULT_LOOK;
  // The old default list drew CJK cut and `fi` off the grid on Linux; a file still holding exactly
  // it never chose it, so it gets the new default (any other list is the user's and stays).
  const family = settings.fontFamily === OLD_DEFAULT_FONT_FAMILY ? DEFAULT_FONT_FAMILY : settings.fontFamily;
  return {
    fontSize: settings.fontSize || DEFAULT_LOOK.fontSize,
    fontFamily: family || DEFAULT_LOOK.fontFamily,
    scrollback: settings.scrollback ?? DEFAULT_LOOK.scrollback,
    cursorStyle: CURSOR_STYLES.includes(settings.cursorStyle as CursorStyle)
      ? (settings.cursorStyle as CursorStyle)
      : DEFAULT_LOOK.cursorStyle,
    cursorBlink: typeof settings.cursorBlink === 'boolean' ? settings.cursorBlink : DEFAULT_LOOK.cursorBlink,
  };
}

/** The options a new terminal opens with. */
export function terminalOptions(look: TerminalLook): ITerminalOptions {
  return {
    cursorBlink: look.cursorBlink,
    cursorStyle: look.cursorStyle,
    fontSize: look.fontSize,
    fontFamily: usableFontFamily(look.fontFamily, look.fontSize),
    scrollback: boundedScrollback(look.scrollback),
    theme: terminalThemeFor(),
    // Text whose colours are too close (white on green, yellow on blue) is drawn lighter or darker
    // until it reads, whatever colours a program picks.
    minimumContrastRatio: MINIMUM_CONTRAST,
  };
}

/** Gives an open terminal `look`; true when its cell size may have changed (it needs a refit). */
export function applyLook(terminal: Terminal, look: TerminalLook): boolean {
  const o = terminal.options;
  const family = usableFontFamily(look.fontFamily, look.fontSize);
  const resized = o.fontSize !== look.fontSize || o.fontFamily !== family;
  const scrollback = boundedScrollback(look.scrollback);
  if (o.fontSize !== look.fontSize) o.fontSize = look.fontSize;
  if (o.fontFamily !== family) o.fontFamily = family;
  if (o.scrollback !== scrollback) o.scrollback = scrollback;
  if (o.cursorStyle !== look.cursorStyle) o.cursorStyle = look.cursorStyle;
  if (o.cursorBlink !== look.cursorBlink) o.cursorBlink = look.cursorBlink;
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
