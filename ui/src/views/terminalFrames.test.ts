import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FLOOD_FRAME_MS, FrameThrottle, throttleFrames } from './terminalFrames';

describe('frame throttle', () => {
  let draws: Array<[number, number, number]>;
  let behind: boolean;
  let throttle: FrameThrottle;
  beforeEach(() => {
    vi.useFakeTimers();
    draws = [];
    behind = false;
    throttle = new FrameThrottle((s, e, c) => draws.push([s!, e!, c]), () => behind, () => Date.now());
  });
  afterEach(() => vi.useRealTimers());

  it('draws every change at once while the terminal keeps up', () => {
    throttle.refresh(3, 3, 24);
    vi.advanceTimersByTime(5);
    throttle.refresh(undefined, undefined, 24);
    expect(draws).toEqual([[3, 3, 24], [0, 23, 24]]);
  });

  it('draws a flood once per interval, with every row changed in between', () => {
    behind = true;
    throttle.refresh(0, 23, 24);
    for (let t = 1; t < 10; t++) {
      vi.advanceTimersByTime(10);
      throttle.refresh(t, t + 1, 24);
    }
    expect(draws).toEqual([[0, 23, 24]]);
    vi.advanceTimersByTime(10);
    expect(draws).toEqual([[0, 23, 24], [1, 10, 24]]);
    vi.advanceTimersByTime(FLOOD_FRAME_MS * 3);
    expect(draws.length).toBe(2);
  });

  it('draws what it holds at once when the backlog is gone, and nothing twice', () => {
    behind = true;
    throttle.refresh(0, 23, 24);
    vi.advanceTimersByTime(20);
    throttle.refresh(5, 9, 24);
    behind = false;
    throttle.release();
    expect(draws).toEqual([[0, 23, 24], [5, 9, 24]]);
    vi.advanceTimersByTime(FLOOD_FRAME_MS * 2);
    throttle.release();
    expect(draws.length).toBe(2);
  });

  it('leaves a terminal without the debouncer it expects as it is', () => {
    expect(throttleFrames({}, () => true)).toBeNull();
    const debouncer = { refresh: vi.fn() };
    const t = throttleFrames({ _core: { _renderService: { _renderDebouncer: debouncer } } }, () => false);
    expect(t).not.toBeNull();
  });
});
