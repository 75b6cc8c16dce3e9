// The contrast of every foreground on every background of the 16 colours, as the palette defines it
// and as the terminal draws it (the library lightens or darkens text below the minimum contrast; its
// own routine computes the drawn colour here). Printed as a table for both themes.
import { describe, expect, it } from 'vitest';
import type { ITheme } from '@xterm/xterm';
import { rgba } from 'xterm-colour-routine';
import { contrastRatio, DARK_TERMINAL, LIGHT_TERMINAL, MINIMUM_CONTRAST, textColourKeys } from './terminalTheme';

const KEYS = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white', 'brightBlack', 'brightRed', 'brightGreen',
  'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite'] as const;
type Key = (typeof KEYS)[number] | 'foreground' | 'background';

const hex = (n: number) => `#${(n >>> 8).toString(16).padStart(6, '0')}`;
const packed = (h: string) => ((parseInt(h.slice(1), 16) << 8) | 0xff) >>> 0;

/** The colour text of `fg` is drawn in on `bg` with the terminal's minimum contrast. */
function drawn(fg: string, bg: string): string {
  const adjusted = rgba.ensureContrastRatio(packed(bg), packed(fg), MINIMUM_CONTRAST);
  return adjusted === undefined ? fg : hex(adjusted);
}

/** Whether text is expected in `fg` on `bg`: any two different colours, except the theme's colour
 * meant to match the background drawn on the background (black on dark, white on light). */
function textExpected(theme: ITheme, fg: Key, bg: Key): boolean {
  if (theme[fg] === theme[bg]) return false;
  const backgroundLike = (k: Key) => k === 'background' || (k !== 'foreground' && !textColourKeys(theme).includes(k));
  return !(backgroundLike(fg) && backgroundLike(bg));
}

function table(name: string, theme: ITheme) {
  const fgs: Key[] = ['foreground', ...KEYS];
  const bgs: Key[] = ['background', ...KEYS];
  const rows = fgs.map((fg) =>
    bgs.map((bg) => {
      const f = theme[fg] as string;
      const b = theme[bg] as string;
      return { fg, bg, raw: contrastRatio(f, b), drawn: contrastRatio(drawn(f, b), b), expected: textExpected(theme, fg, bg) };
    }),
  );
  const short = (k: string) => k.replace('bright', 'br').replace('foreground', 'fg').replace('background', 'bg').slice(0, 7);
  const lines = [
    `${name} theme: contrast of text (rows) on background (columns), as drawn; "raw/" where the palette alone is under ${MINIMUM_CONTRAST}`,
    ['', ...bgs.map(short)].map((c) => c.padEnd(8)).join(''),
    ...rows.map((r) =>
      [short(r[0].fg), ...r.map((c) => (c.expected ? (c.raw < MINIMUM_CONTRAST ? `${c.raw.toFixed(1)}/${c.drawn.toFixed(1)}` : c.drawn.toFixed(1)) : '-'))]
        .map((c) => c.padEnd(8))
        .join(''),
    ),
  ];
  console.log(lines.join('\n'));
  return rows.flat();
}

describe('terminal palette contrast', () => {
  it.each([
    ['dark', DARK_TERMINAL],
    ['light', LIGHT_TERMINAL],
  ])('every pair of the %s theme where text is expected reads at 4.5:1 or better', (name, theme) => {
    const cells = table(name, theme);
    const low = cells.filter((c) => c.expected && c.drawn < MINIMUM_CONTRAST).map((c) => `${c.fg} on ${c.bg}: ${c.drawn.toFixed(2)}`);
    expect(low).toEqual([]);
    // The palette alone, unadjusted: every text colour on the terminal's background, and the dark
    // text on light colours (dark theme) or light text on dark colours (light theme) of status lines,
    // ls and htop. (A colour cannot both read on the background and carry text of the background's
    // lightness: white on blue in the dark theme is one the terminal adjusts.)
    const own: Array<[Key, Key]> = [
      ...textColourKeys(theme).map((k) => [k, 'background'] as [Key, Key]),
      ...(name === 'dark'
        ? ([['black', 'green'], ['black', 'yellow'], ['black', 'cyan'], ['black', 'white']] as Array<[Key, Key]>)
        : ([['brightWhite', 'blue'], ['brightWhite', 'red'], ['brightWhite', 'green'], ['brightWhite', 'magenta'], ['brightWhite', 'cyan'], ['brightWhite', 'black']] as Array<[Key, Key]>)),
    ];
    const ownLow = own
      .map(([fg, bg]) => [fg, bg, contrastRatio(theme[fg] as string, theme[bg] as string)] as const)
      .filter(([, , r]) => r < MINIMUM_CONTRAST)
      .map(([fg, bg, r]) => `${fg} on ${bg}: ${r.toFixed(2)}`);
    expect(ownLow).toEqual([]);
  });
});
