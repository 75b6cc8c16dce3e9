import { describe, expect, it } from 'vitest';
import { contrastRatio, DARK_TERMINAL, LIGHT_TERMINAL, shownOver, textColourKeys } from './terminalTheme';

describe('terminal colours', () => {
  it('computes WCAG contrast ratios', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrastRatio('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
    // An opaque selection colour is drawn at 30% over the background: the old one hardly showed.
    expect(shownOver('#1e1f26', '#3a3f4d')).toBe('#262932');
    expect(contrastRatio(shownOver('#1e1f26', '#3a3f4d'), '#1e1f26')).toBeLessThan(1.2);
  });

  it.each([
    ['dark', DARK_TERMINAL],
    ['light', LIGHT_TERMINAL],
  ])('every text colour of the %s theme reads at 4.5:1 or better, selected text too', (_, theme) => {
    const low = textColourKeys(theme)
      .map((k) => [k, contrastRatio(theme[k] as string, theme.background!)] as const)
      .filter(([, ratio]) => ratio < 4.5);
    expect(low).toEqual([]);
    const selection = shownOver(theme.background!, theme.selectionBackground!);
    expect(contrastRatio(theme.selectionForeground!, selection)).toBeGreaterThanOrEqual(4.5);
    // The selection itself stands out from the background.
    expect(contrastRatio(selection, theme.background!)).toBeGreaterThanOrEqual(1.5);
    expect(textColourKeys(theme)).toContain('brightBlack');
    expect(textColourKeys(theme)).toContain('blue');
  });
});
