// The page's own reporting: usage events queued here and sent as one report per interval, and errors
// nobody caught sent as error reports. What goes out, and how often, follows the backend's reporting
// state (the stored configuration and whether a signing secret is set), asked afresh at every interval.
import type { Api, ReportingState } from '../bridge/api';
import { errorText } from './errorText';

/** One use of a feature. Its members name kinds and counts only: never a host, user name, path,
 * command text or password. */
export type UsageEvent =
  | { name: 'app_started' }
  | { name: 'connection_opened'; authType: 'password' | 'key'; jumpHost: boolean }
  | { name: 'sftp_transfer'; direction: 'upload' | 'download'; folder: boolean }
  | { name: 'forward_opened'; kind: 'local' | 'remote' | 'dynamic' }
  | { name: 'quick_command_run' }
  | { name: 'batch_command_run'; connections: number }
  | { name: 'settings_saved'; section: 'app' | 'reporting' };

export type QueuedEvent = UsageEvent & { at: number };

export const USAGE_EVENT_NAME = 'usage';
const MAX_QUEUED = 200;
// Errors in a loop must not flood the service: at most this many reports per minute.
const MAX_ERRORS_PER_MINUTE = 10;

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

type ReportingApi = Pick<Api, 'reportEvent' | 'reportError' | 'getReportingState'>;

export class UsageReporter {
  private state: ReportingState | null = null;
  private queue: QueuedEvent[] = [];
  private timer: unknown = null;
  private stopped = false;
  private errorTimes: number[] = [];

  constructor(
    private readonly api: ReportingApi,
    private readonly clock: Clock = realClock,
  ) {}

  /** Learns the reporting state and starts the interval. Events recorded before the state is known
   * wait for it, and are dropped if reporting turns out to be off. */
  async start(): Promise<void> {
    await this.refresh();
    this.schedule();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  record(event: UsageEvent): void {
    if (this.state !== null && !this.state.events) return;
    if (this.queue.length >= MAX_QUEUED) return;
    this.queue.push({ ...event, at: this.clock.now() });
  }

  /** The events waiting for the next interval. */
  queued(): readonly QueuedEvent[] {
    return this.queue;
  }

  /** Asks the backend what reporting does now; on failure, nothing is reported. */
  async refresh(): Promise<ReportingState> {
    let state: ReportingState;
    try {
      state = await this.api.getReportingState();
    } catch {
      state = { events: false, errors: false, interval: this.state?.interval ?? 30000 };
    }
    this.state = state;
    if (!state.events) this.queue = [];
    return state;
  }

  async reportError(message: string, stack: string | null): Promise<void> {
    const state = this.state ?? (await this.refresh());
    if (!state.errors || this.stopped) return;
    const now = this.clock.now();
    this.errorTimes = this.errorTimes.filter((t) => now - t < 60000);
    if (this.errorTimes.length >= MAX_ERRORS_PER_MINUTE) return;
    this.errorTimes.push(now);
    // A report that fails is lost; reporting that failure would only loop.
    await this.api.reportError(message, stack).catch(() => undefined);
  }

  private schedule(): void {
    if (this.stopped) return;
    this.timer = this.clock.setTimeout(() => void this.tick(), this.state?.interval ?? 30000);
  }

  private async tick(): Promise<void> {
    this.timer = null;
    const state = await this.refresh();
    if (this.stopped) return;
    if (state.events && this.queue.length > 0) {
      const events = this.queue.splice(0);
      // A batch that fails is lost, like any report.
      await this.api.reportEvent(USAGE_EVENT_NAME, { events }).catch(() => undefined);
    }
    this.schedule();
  }
}

/** Errors that nothing in the page caught, as a message and a stack. */
export function uncaughtError(event: Event): { message: string; stack: string | null } {
  const reason: unknown =
    event.type === 'unhandledrejection' ? (event as PromiseRejectionEvent).reason : (event as ErrorEvent).error;
  const fallback = event.type === 'error' ? (event as ErrorEvent).message : '';
  if (reason instanceof Error) return { message: reason.message || fallback || reason.name, stack: reason.stack ?? null };
  if (reason === undefined || reason === null) return { message: fallback || errorText(reason), stack: null };
  return { message: errorText(reason), stack: null };
}

/** Sends the page's uncaught errors through `reporter`; returns the function that stops it. */
export function reportUncaughtErrors(win: Window, reporter: UsageReporter): () => void {
  const onError = (event: Event) => {
    const { message, stack } = uncaughtError(event);
    void reporter.reportError(message, stack);
  };
  win.addEventListener('error', onError);
  win.addEventListener('unhandledrejection', onError);
  return () => {
    win.removeEventListener('error', onError);
    win.removeEventListener('unhandledrejection', onError);
  };
}
