import { describe, expect, it } from 'vitest';
import { contrastRatio, DARK_TERMINAL, LIGHT_TERMINAL, textColourKeys } from './terminalTheme';

describe('terminal colours', () => {
  it('computes WCAG contrast ratios', () => {
    expect(contrastRatio('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrastRatio('#777777', '#ffffff')).toBeCloseTo(4.48, 2);
  });

  it.each([
    ['dark', DARK_TERMINAL],
    ['light', LIGHT_TERMINAL],
  ])('every text colour of the %s theme reads at 4.5:1 or better, selected text too', (_, theme) => {
    const low = textColourKeys(theme)
      .map((k) => [k, contrastRatio(theme[k] as string, theme.background!)] as const)
      .filter(([, ratio]) => ratio < 4.5);
    expect(low).toEqual([]);
    expect(contrastRatio(theme.selectionForeground!, theme.selectionBackground!)).toBeGreaterThanOrEqual(4.5);
    // The selection itself stands out from the background.
    expect(contrastRatio(theme.selectionBackground!, theme.background!)).toBeGreaterThanOrEqual(1.5);
    expect(textColourKeys(theme)).toContain('brightBlack');
    expect(textColourKeys(theme)).toContain('blue');
  });
});
