import { describe, expect, it } from 'vitest';
import { panelPlacement } from './sftpPlacement';

describe('panelPlacement', () => {
  // A 14px monospace column is about 8.4px wide: 80 columns take 672px, and the frame 30px more.
  it.each([
    ['800×600 with the sidebar', 800 - 250, 8.4, { overlay: true, width: 380 }],
    ['the default 1200 wide: beside, narrowed', 1200 - 250, 8.4, { overlay: false, width: 248 }],
    ['1280 wide: beside, narrowed', 1280 - 250, 8.4, { overlay: false, width: 328 }],
    ['just too narrow for the narrowest panel', 239 + 672 + 30, 8.4, { overlay: true, width: 380 }],
    ['wide enough for the whole panel', 380 + 672 + 30, 8.4, { overlay: false, width: 380 }],
    ['a wide window', 1920 - 250, 8.4, { overlay: false, width: 380 }],
    ['a larger font needs more room', 1200 - 250, 16, { overlay: true, width: 380 }],
  ])('%s', (_, room, cell, placed) => {
    expect(panelPlacement(room, cell)).toEqual(placed);
  });
});
