import { describe, expect, it } from 'vitest';
import { cursorReport, reversedTheme, ScrollTops } from './terminalModes';

describe('terminal emulation additions', () => {
  it.each([
    // [region params, rows, expected top]
    [[5, 20], 24, 4],
    [[], 24, 0],
    [[0, 0], 24, 0],
    [[5], 24, 4],
    [[10, 40], 24, 9], // a bottom below the screen means the last row
    [[20, 5], 24, 0], // an empty region is ignored
    [[[7], [12]], 24, 6],
  ] as Array<[(number | number[])[], number, number]>)('DECSTBM %j on %i rows sets the top to %i', (params, rows, top) => {
    const tops = new ScrollTops();
    tops.setRegion('normal', params, rows);
    expect(tops.top('normal')).toBe(top);
    expect(tops.top('alternate')).toBe(0);
  });

  it('keeps each screen its own region until reset', () => {
    const tops = new ScrollTops();
    tops.setRegion('normal', [3, 10], 24);
    tops.setRegion('alternate', [6, 10], 24);
    tops.reset('alternate');
    expect([tops.top('normal'), tops.top('alternate')]).toEqual([2, 0]);
    tops.reset();
    expect(tops.top('normal')).toBe(0);
  });

  it.each([
    [9, 0, null, false, '\x1b[10;1R'],
    [9, 0, 4, false, '\x1b[6;1R'],
    [4, 79, 4, true, '\x1b[?1;80R'],
  ] as Array<[number, number, number | null, boolean, string]>)(
    'reports row %i column %i with origin top %s (private %s) as %j',
    (row, column, top, isPrivate, report) => {
      expect(cursorReport(row, column, top, isPrivate)).toBe(report);
    },
  );

  it('reverse video swaps text and background', () => {
    expect(reversedTheme({ background: '#000000', foreground: '#ffffff', red: '#ff0000' })).toEqual({
      background: '#ffffff',
      foreground: '#000000',
      cursorAccent: '#ffffff',
      red: '#ff0000',
    });
  });
});
