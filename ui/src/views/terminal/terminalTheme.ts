import type { ITheme } from '@xterm/xterm';

// The terminal's colours for the page's two themes. Every colour text is drawn in stands out from
// the background by a WCAG contrast ratio of at least 4.5, and so does selected text from the
// selection; the one colour meant to match the background (black on dark, white on light) is left
// out of that rule. The selection colours carry their own opacity: xterm.js draws an opaque one at
// 30% over the background, which is what made the selection hard to see.

/** The contrast the terminal keeps between any text and its background (WCAG AA for text). */
export const MINIMUM_CONTRAST = 4.5;

export const DARK_TERMINAL: ITheme = {
  background: '#1e1f26',
  foreground: '#d4d7e0',
  cursor: '#4f8cff',
  cursorAccent: '#1e1f26',
  selectionBackground: '#3d5a8ce6',
  selectionForeground: '#ffffff',
  selectionInactiveBackground: '#34405ae6',
  black: '#3b3e48',
  red: '#f2727a',
  green: '#8fd18a',
  yellow: '#e5c07b',
  blue: '#6eaaff',
  magenta: '#d39bec',
  cyan: '#5cc8d6',
  white: '#d4d7e0',
  brightBlack: '#8d93a0',
  brightRed: '#ff8f95',
  brightGreen: '#a8e3a3',
  brightYellow: '#f0d592',
  brightBlue: '#93c1ff',
  brightMagenta: '#e3b8f6',
  brightCyan: '#84dde8',
  brightWhite: '#ffffff',
};

export const LIGHT_TERMINAL: ITheme = {
  background: '#ffffff',
  foreground: '#1a1d23',
  cursor: '#2563eb',
  cursorAccent: '#ffffff',
  selectionBackground: '#a8caffe6',
  selectionForeground: '#1a1d23',
  selectionInactiveBackground: '#d4e3fae6',
  black: '#1a1d23',
  red: '#c4262e',
  green: '#17774c',
  yellow: '#8a6100',
  blue: '#1d5fd6',
  magenta: '#9c3fb8',
  cyan: '#0e7490',
  white: '#d0d3da',
  brightBlack: '#5c6370',
  brightRed: '#b3232a',
  brightGreen: '#146a44',
  brightYellow: '#7a5600',
  brightBlue: '#1a54bd',
  brightMagenta: '#8a37a3',
  brightCyan: '#0c6680',
  brightWhite: '#ffffff',
};

/** The colour keys that text is drawn in on the background, for a theme. */
export function textColourKeys(theme: ITheme): Array<keyof ITheme> {
  const background = theme === LIGHT_TERMINAL ? ['white', 'brightWhite'] : ['black'];
  return (['foreground', 'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white', 'brightBlack', 'brightRed',
    'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite'] as const).filter(
    (k) => !background.includes(k),
  );
}

function channel(hex: string, at: number): number {
  const c = parseInt(hex.slice(at, at + 2), 16) / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** The #rrggbb colour a #rrggbbaa colour shows over an opaque background, as xterm.js blends it. */
export function shownOver(background: string, colour: string): string {
  const alpha = colour.length === 9 ? parseInt(colour.slice(7, 9), 16) / 255 : 0.3;
  const mix = (at: number) => {
    const v = Math.round(parseInt(colour.slice(at, at + 2), 16) * alpha + parseInt(background.slice(at, at + 2), 16) * (1 - alpha));
    return v.toString(16).padStart(2, '0');
  };
  return `#${mix(1)}${mix(3)}${mix(5)}`;
}

/** WCAG 2 relative luminance of a #rrggbb colour. */
export function luminance(hex: string): number {
  return 0.2126 * channel(hex, 1) + 0.7152 * channel(hex, 3) + 0.0722 * channel(hex, 5);
}

/** WCAG 2 contrast ratio of two #rrggbb colours, from 1 to 21. */
export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The terminal colours for the page's current theme (light while the root carries data-theme="light"). */
export function terminalThemeFor(root: HTMLElement = document.documentElement): ITheme {
  return root.getAttribute('data-theme') === 'light' ? LIGHT_TERMINAL : DARK_TERMINAL;
}
