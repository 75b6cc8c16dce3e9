// The terminals' font: a list that draws Latin at one cell and CJK at two on Linux as on Windows, and
// a check of the list actually chosen, since a missing family is replaced by whatever fontconfig
// offers (a metric alias of "Courier New" draws CJK from a font too tall for the cell).

/** Latin from a font Debian installs (fonts-dejavu-core, fonts-liberation2) or Windows' own, CJK
 * from a monospace CJK font (fonts-noto-cjk) or Windows' YaHei, then the system's monospace. */
export const DEFAULT_FONT_FAMILY =
  '"DejaVu Sans Mono", "Liberation Mono", Consolas, "Noto Sans Mono CJK SC", "Microsoft YaHei", monospace';

/** The list older versions stored as their default; a settings file holding exactly it gets the new one. */
export const OLD_DEFAULT_FONT_FAMILY = 'Consolas, "Courier New", monospace';

/** What the check falls back to when the default list draws badly here. */
export const FALLBACK_FONT_FAMILY = 'monospace';

/** How a font list lays out text, as the page's text engine measures it. */
export interface FontMetrics {
  /** Advance width of the text, in pixels. */
  width(text: string): number;
  /** How far the ink of the text reaches above and below the baseline. */
  ink(text: string): { ascent: number; descent: number };
  /** The room the list's first font gives a line above and below the baseline (a terminal cell). */
  ascent: number;
  descent: number;
}

const LATIN = ['0000000000', 'iiiiiiiiii', 'WWWWWWWWWW', 'fififififi', 'ffffffffff'];
const CJK = '关天首已巳自大连接';
// Half a pixel per ten cells: sub-pixel rounding, not a different advance.
const SLACK = 0.5;

/** Empty when `m` draws Latin at one fixed cell and CJK within two cells and within the line; else why not. */
export function fontProblem(m: FontMetrics): string {
  const cell = m.width(LATIN[0]) / 10;
  if (!(cell > 0)) return 'no width';
  for (const text of LATIN.slice(1)) {
    if (Math.abs(m.width(text) - cell * text.length) > SLACK) return `"${text.slice(0, 2)}" is not ${text.length} cells`;
  }
  const wide = m.width(CJK) / CJK.length;
  if (wide > 2 * cell + SLACK / 10 || wide < 1.5 * cell) return `CJK is ${(wide / cell).toFixed(2)} cells, not 2`;
  const ink = m.ink(CJK);
  if (ink.ascent > m.ascent + SLACK || ink.descent > m.descent + SLACK) return 'CJK is taller than the cell';
  return '';
}

/** Measures a font list with a canvas, or null where the page cannot (no canvas, as in unit tests). */
export function canvasMetrics(family: string, size: number): FontMetrics | null {
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = document.createElement('canvas').getContext('2d');
  } catch {
    return null;
  }
  if (!context || typeof context.measureText !== 'function') return null;
  const ctx = context;
  ctx.font = `${size}px ${family}`;
  const line = ctx.measureText('W');
  if (line.fontBoundingBoxAscent === undefined) return null;
  return {
    width: (text) => ctx.measureText(text).width,
    ink: (text) => {
      const t = ctx.measureText(text);
      return { ascent: t.actualBoundingBoxAscent, descent: t.actualBoundingBoxDescent };
    },
    ascent: line.fontBoundingBoxAscent,
    descent: line.fontBoundingBoxDescent,
  };
}

const chosen = new Map<string, string>();

/**
 * The font list a terminal uses for `family` at `size`: the user's own list as it is; the default
 * list once measured here, or the fallback when it draws badly (Latin off the cell grid, CJK wider
 * than two cells or cut by the line). Measured once per size.
 */
export function usableFontFamily(
  family: string,
  size: number,
  measure: (family: string, size: number) => FontMetrics | null = canvasMetrics,
): string {
  if (family !== DEFAULT_FONT_FAMILY) return family;
  const key = `${size}`;
  const known = chosen.get(key);
  if (known) return known;
  const metrics = measure(family, size);
  if (!metrics) return family;
  let use = family;
  const problem = fontProblem(metrics);
  if (problem) {
    // The fallback only when it draws right itself; otherwise the list stays as it is.
    const fallback = measure(FALLBACK_FONT_FAMILY, size);
    const fallbackProblem = fallback ? fontProblem(fallback) : 'not measured';
    if (!fallbackProblem) use = FALLBACK_FONT_FAMILY;
    console.warn(`[TerminalView] 默认终端字体无法对齐（${problem}），使用 ${use}`);
  }
  chosen.set(key, use);
  return use;
}

/** Forgets what was measured (for tests). */
export function forgetMeasuredFonts() {
  chosen.clear();
}
