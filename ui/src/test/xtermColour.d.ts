// The terminal library's colour routine, read from its sources by the unit tests (an alias in
// vite.config.ts): the contrast it gives text is computed as the terminal computes it.
declare module 'xterm-colour-routine' {
  export const rgba: {
    /** The foreground (0xRRGGBBAA) adjusted to reach `ratio` on the background, or undefined when it does. */
    ensureContrastRatio(bg: number, fg: number, ratio: number): number | undefined;
  };
}
