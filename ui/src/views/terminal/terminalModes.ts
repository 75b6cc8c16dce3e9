// What the terminal library leaves out of xterm's emulation and a terminal can add through the
// library's parser hooks: reverse-screen mode (DECSCNM) and the cursor position report in origin
// mode. Each hook watches a sequence and leaves it to the library unless it answers it itself.
import type { IDisposable, ITheme, Terminal } from '@xterm/xterm';

/** The colours of a screen in reverse video: text in the background colour on the text colour. */
export function reversedTheme(theme: ITheme): ITheme {
  return { ...theme, background: theme.foreground, foreground: theme.background, cursorAccent: theme.foreground };
}

/** The scroll region's top row of each screen, as the library sets it (DECSTBM). */
export class ScrollTops {
  private tops = { normal: 0, alternate: 0 };

  /** DECSTBM with these parameters on a screen of `rows` rows, as the library applies it. */
  setRegion(screen: 'normal' | 'alternate', params: (number | number[])[], rows: number) {
    const first = (p: number | number[] | undefined) => (Array.isArray(p) ? p[0] : p) ?? 0;
    const top = first(params[0]) || 1;
    let bottom = first(params[1]);
    if (params.length < 2 || bottom > rows || bottom === 0) bottom = rows;
    if (bottom > top) this.tops[screen] = top - 1;
  }

  reset(screen?: 'normal' | 'alternate') {
    if (screen) this.tops[screen] = 0;
    else this.tops = { normal: 0, alternate: 0 };
  }

  top(screen: 'normal' | 'alternate'): number {
    return this.tops[screen];
  }
}

/** The answer to a cursor position request (`private`: DECXCPR's `CSI ? r ; c R`): in origin mode
 * the row counts from the scroll region's top, as on a VT100. */
export function cursorReport(row: number, column: number, originTop: number | null, isPrivate: boolean): string {
  const r = originTop === null ? row + 1 : row - originTop + 1;
  return `\x1b[${isPrivate ? '?' : ''}${r};${column + 1}R`;
}

function hasParam(params: (number | number[])[], wanted: number): boolean {
  return params.some((p) => (Array.isArray(p) ? p[0] : p) === wanted);
}

/**
 * Adds reverse-screen mode and origin-relative cursor reports to `terminal`; `onReverse` is told when
 * reverse video turns on or off, to show the colours reversed. Returns the detach.
 */
export function attachEmulation(terminal: Terminal, onReverse: (reversed: boolean) => void): IDisposable {
  const tops = new ScrollTops();
  const screen = () => (terminal.buffer.active.type === 'alternate' ? 'alternate' : 'normal');
  let reversed = false;
  const setReversed = (on: boolean) => {
    if (on === reversed) return;
    reversed = on;
    onReverse(on);
  };
  const parser = terminal.parser;
  const hooks: IDisposable[] = [
    parser.registerCsiHandler({ prefix: '?', final: 'h' }, (params) => {
      if (hasParam(params, 5)) setReversed(true);
      return false;
    }),
    parser.registerCsiHandler({ prefix: '?', final: 'l' }, (params) => {
      if (hasParam(params, 5)) setReversed(false);
      return false;
    }),
    // A full reset (RIS) ends reverse video and the scroll regions.
    parser.registerEscHandler({ final: 'c' }, () => {
      setReversed(false);
      tops.reset();
      return false;
    }),
    // A soft reset (DECSTR) ends the active screen's scroll region.
    parser.registerCsiHandler({ intermediates: '!', final: 'p' }, () => {
      tops.reset(screen());
      return false;
    }),
    parser.registerCsiHandler({ final: 'r' }, (params) => {
      tops.setRegion(screen(), params, terminal.rows);
      return false;
    }),
    parser.registerCsiHandler({ final: 'n' }, (params) => answerPosition(params, false)),
    parser.registerCsiHandler({ prefix: '?', final: 'n' }, (params) => answerPosition(params, true)),
    terminal.onResize(() => tops.reset()),
    // The alternate screen starts cleared, its region the whole screen.
    terminal.buffer.onBufferChange((b) => {
      if (b.type === 'alternate') tops.reset('alternate');
    }),
  ];

  function answerPosition(params: (number | number[])[], isPrivate: boolean): boolean {
    if (!terminal.modes.originMode || (Array.isArray(params[0]) ? params[0][0] : params[0]) !== 6) return false;
    const b = terminal.buffer.active;
    terminal.input(cursorReport(b.cursorY, Math.min(b.cursorX, terminal.cols - 1), tops.top(screen()), isPrivate), false);
    return true;
  }

  return {
    dispose: () => {
      for (const h of hooks) h.dispose();
    },
  };
}
