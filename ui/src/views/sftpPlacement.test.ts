import { describe, expect, it } from 'vitest';
import { panelOverlays } from './sftpPlacement';

describe('panelOverlays', () => {
  // A 14px monospace column is about 8.4px wide: 80 columns take 672px, and the frame 30px more.
  it.each([
    ['800×600 with the sidebar', 800 - 250, 8.4, true],
    ['1280 wide', 1280 - 250, 8.4, true],
    ['just wide enough for 80 columns beside it', 380 + 672 + 30, 8.4, false],
    ['a wide window', 1920 - 250, 8.4, false],
    ['a larger font needs more room', 1920 - 250, 16, true],
  ])('%s', (_, room, cell, over) => {
    expect(panelOverlays(room, cell)).toBe(over);
  });
});
