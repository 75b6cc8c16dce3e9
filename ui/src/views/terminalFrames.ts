// How often a terminal draws. xterm.js draws every animation frame in which rows changed; during a
// flood that is every frame, and each draw rebuilds the rows and has WebKit lay out and paint them
// again, time taken from parsing. While a terminal has a backlog to parse, it draws at most once per
// FLOOD_FRAME_MS; once the backlog is gone (a prompt, an echo, typing) every change is drawn in the
// next frame again, and the last state of a flood at once.

/** The part of xterm.js's render debouncer this uses: it requests a frame for rows that changed. */
export interface RowRefresher {
  refresh(rowStart: number | undefined, rowEnd: number | undefined, rowCount: number): void;
}

/** During a flood, a terminal draws at most this often (ms). */
export const FLOOD_FRAME_MS = 100;

type Timers = Pick<typeof globalThis, 'setTimeout' | 'clearTimeout'>;

export class FrameThrottle {
  private lastDraw = -Infinity;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private held: { start: number; end: number; count: number } | null = null;

  constructor(
    private readonly draw: RowRefresher['refresh'],
    /** Whether the terminal is behind (has output it has not parsed yet). */
    private readonly behind: () => boolean,
    private readonly now: () => number = () => performance.now(),
    private readonly timers: Timers = globalThis,
    private readonly interval = FLOOD_FRAME_MS,
  ) {}

  /** Rows `rowStart`..`rowEnd` changed: drawn in the next frame, or held while a flood is drawn sparingly. */
  refresh(rowStart: number | undefined, rowEnd: number | undefined, rowCount: number): void {
    const start = rowStart ?? 0;
    const end = rowEnd ?? rowCount - 1;
    const since = this.now() - this.lastDraw;
    if (!this.held && (!this.behind() || since >= this.interval)) {
      this.lastDraw = this.now();
      this.draw(start, end, rowCount);
      return;
    }
    const h = this.held;
    this.held = h ? { start: Math.min(h.start, start), end: Math.max(h.end, end), count: rowCount } : { start, end, count: rowCount };
    this.timer ??= this.timers.setTimeout(() => this.release(), Math.max(0, this.interval - since));
  }

  /** Draws what is held now (the backlog is gone: its last state shows without waiting). */
  release(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = undefined;
    const h = this.held;
    if (!h) return;
    this.held = null;
    this.lastDraw = this.now();
    this.draw(h.start, h.end, h.count);
  }

  dispose(): void {
    if (this.timer !== undefined) this.timers.clearTimeout(this.timer);
    this.timer = undefined;
    this.held = null;
  }
}

interface WithRenderDebouncer {
  _core?: { _renderService?: { _renderDebouncer?: RowRefresher } };
}

/**
 * Puts `terminal`'s drawing under a FrameThrottle (through xterm.js's render debouncer, which it does
 * not expose: without one the terminal draws as before). Returns the throttle, or null.
 */
export function throttleFrames(terminal: object, behind: () => boolean): FrameThrottle | null {
  const debouncer = (terminal as WithRenderDebouncer)._core?._renderService?._renderDebouncer;
  if (!debouncer || typeof debouncer.refresh !== 'function') return null;
  const original = debouncer.refresh.bind(debouncer);
  const throttle = new FrameThrottle(original, behind);
  debouncer.refresh = (start, end, count) => throttle.refresh(start, end, count);
  return throttle;
}
