import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_FONT_FAMILY,
  FALLBACK_FONT_FAMILY,
  fontProblem,
  forgetMeasuredFonts,
  usableFontFamily,
  type FontMetrics,
} from './terminalFont';

// A font list as the text engine lays it out: Latin advance, CJK advance, a width for "fi" (a
// ligature draws it as one), and how far CJK ink reaches against the cell's room.
function metrics(o: { cell?: number; narrowI?: number; fi?: number; cjk?: number; cjkAscent?: number } = {}): FontMetrics {
  const cell = o.cell ?? 7.8;
  return {
    width: (text) => {
      let w = 0;
      for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (c === 'f' && text[i + 1] === 'i' && o.fi !== undefined) {
          w += o.fi;
          i++;
        } else if (c === 'i' && o.narrowI !== undefined) w += o.narrowI;
        else if (c.charCodeAt(0) > 0x2e80) w += o.cjk ?? 2 * cell;
        else w += cell;
      }
      return w;
    },
    ink: () => ({ ascent: o.cjkAscent ?? 10.5, descent: 2 }),
    ascent: 12,
    descent: 3,
  };
}

describe('terminal font check', () => {
  afterEach(() => forgetMeasuredFonts());

  it.each([
    ['DejaVu Sans Mono with Noto Sans Mono CJK (CJK narrower than two cells)', metrics({ cjk: 13 }), ''],
    ['CJK at exactly two cells', metrics(), ''],
    ['a proportional font', metrics({ narrowI: 3 }), '"ii" is not 10 cells'],
    ['an "fi" ligature one cell wide', metrics({ fi: 7.8 }), '"fi" is not 10 cells'],
    ['CJK wider than two cells', metrics({ cjk: 17 }), 'CJK is 2.18 cells, not 2'],
    ['CJK taller than the cell (Nimbus Mono PS)', metrics({ cjkAscent: 13.2 }), 'CJK is taller than the cell'],
  ])('%s', (_, m, problem) => {
    expect(fontProblem(m)).toBe(problem);
  });

  it('keeps the default list where it draws right, measured once per size', () => {
    const measure = vi.fn(() => metrics());
    expect(usableFontFamily(DEFAULT_FONT_FAMILY, 13, measure)).toBe(DEFAULT_FONT_FAMILY);
    expect(usableFontFamily(DEFAULT_FONT_FAMILY, 13, measure)).toBe(DEFAULT_FONT_FAMILY);
    expect(measure).toHaveBeenCalledTimes(1);
  });

  it('falls back when the default list draws badly and the fallback draws right, never for a list the user chose', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const measure = vi.fn((family: string) => (family === FALLBACK_FONT_FAMILY ? metrics() : metrics({ cjkAscent: 14 })));
    expect(usableFontFamily(DEFAULT_FONT_FAMILY, 13, measure)).toBe(FALLBACK_FONT_FAMILY);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(usableFontFamily('Nimbus Mono PS', 13, measure)).toBe('Nimbus Mono PS');
    forgetMeasuredFonts();
    // Neither draws right: the list stays as it is.
    expect(usableFontFamily(DEFAULT_FONT_FAMILY, 13, () => metrics({ fi: 7.8 }))).toBe(DEFAULT_FONT_FAMILY);
    // Nothing to measure with (no canvas): the list stays and is measured again next time.
    expect(usableFontFamily(DEFAULT_FONT_FAMILY, 14, () => null)).toBe(DEFAULT_FONT_FAMILY);
    expect(usableFontFamily(DEFAULT_FONT_FAMILY, 14, measure)).toBe(FALLBACK_FONT_FAMILY);
    warn.mockRestore();
  });
});
