// The frame throttle against the real xterm.js (not a stand-in): it reaches into a part of xterm.js
// that xterm.js does not expose (its render debouncer), so the day an xterm.js update moves or
// renames that part, this test fails instead of floods silently drawing every frame again.
import type { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { throttleFrames } from './terminalFrames';

// What xterm.js asks of the browser and jsdom lacks: media queries it can listen to.
beforeAll(() => {
  window.matchMedia = ((query: string) => ({
    matches: false, media: query, onchange: null,
    addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {},
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
});

describe('frame throttle on the real xterm.js', () => {
  let terminal: Terminal | undefined;
  afterEach(() => {
    terminal?.dispose();
    terminal = undefined;
  });

  it('takes over the drawing of an opened terminal, and every change of its rows goes through it', async () => {
    const { Terminal } = await import('@xterm/xterm');
    terminal = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
    const host = document.createElement('div');
    document.body.appendChild(host);
    terminal.open(host);
    const asked: Array<[number | undefined, number | undefined, number]> = [];
    const throttle = throttleFrames(terminal, () => true);
    expect(throttle, 'xterm.js no longer has the render debouncer the throttle takes over').not.toBeNull();
    const refresh = throttle!.refresh.bind(throttle);
    throttle!.refresh = (start, end, count) => {
      asked.push([start, end, count]);
      refresh(start, end, count);
    };
    await new Promise<void>((resolve) => terminal!.write('hello\r\nworld', resolve));
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.every(([, , count]) => count === 24)).toBe(true);
    throttle!.dispose();
  }, 60_000);
});
