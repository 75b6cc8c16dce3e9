// The write path of one terminal: what arrives for it is handed to xterm.js, and what xterm.js has
// parsed is acknowledged to the backend, which stops reading the shell while too much is still
// unparsed (xterm.js's own flow-control scheme, with write callbacks). So a flood never outruns the
// page: nothing is discarded, the page holds a bounded backlog, and Ctrl+C shows its effect at once.
//
// A terminal that is not shown takes no time of the page: what arrives for it is held as it came, not
// parsed and not acknowledged, so the backend soon stops reading its shell and the channel's window
// slows the remote program down. Shown again, it parses what it holds and the flow goes on.

import type { Api, ShellMessage } from '../bridge/api';
import { throttleFrames } from './terminalFrames';
import { connectionEndText } from '../app/errorText';

/** The part of an xterm.js terminal this path uses. */
export interface WritableTerminal {
  write(data: string, callback?: () => void): void;
}

/** The part of an xterm.js terminal a probe reads. */
interface ReadableTerminal {
  rows: number;
  buffer: { active: { viewportY: number; getLine(y: number): { translateToString(trim?: boolean): string } | undefined } };
}

/** What one shell message writes into the terminal, or nothing. */
export function shellMessageText(message: ShellMessage): string | null {
  if (message.type === 'data') return message.data ? message.data : null;
  if (message.type === 'close') return '\r\n\x1b[90m[连接已关闭]\x1b[0m\r\n';
  if (message.type === 'error') {
    // Reading failed: the connection is lost. The cause in plain words, the library's own text under it.
    const { title, cause } = connectionEndText(message.error ?? '');
    const detail = message.error && message.error !== cause ? `\x1b[90m(${message.error})\x1b[0m\r\n` : '';
    return `\r\n\x1b[31m[${title}]${cause ? ` ${cause}` : ''}\x1b[0m\r\n${detail}`;
  }
  return null;
}

/** A terminal's output pipe: `setShown` holds its output back while the terminal is hidden. */
export interface ShellOutputPipe {
  setShown(shown: boolean): void;
  stop(): void;
}

/**
 * Writes what arrives for `connId` into `terminal` from now on (while `shown`; held back otherwise),
 * acknowledging shell output as it is parsed, and makes the terminal readable for tests
 * (exposeTerminal).
 */
export function pipeShellOutput(
  api: Pick<Api, 'onShellMessage' | 'ackOutput'> & Partial<Pick<Api, 'takeEarlyShellOutput'>>,
  connId: string,
  terminal: WritableTerminal & Partial<ReadableTerminal>,
  shown = true,
): ShellOutputPipe {
  // While xterm.js is behind it draws sparingly; what it shows once it has caught up is drawn at once.
  let frames: ReturnType<typeof throttleFrames> = null;
  const output = new TerminalOutput(
    terminal,
    (chars, busyUs) => void api.ackOutput(connId, chars, busyUs).catch(() => undefined),
    () => frames?.release(),
  );
  output.setShown(shown);
  frames = throttleFrames(terminal, () => output.pending > 0);
  const show = (message: ShellMessage) => {
    if (message.id !== connId) return;
    const text = shellMessageText(message);
    if (text === null) return;
    if (message.type === 'data') output.writeOutput(text);
    else output.writeNotice(text);
  };
  // What the shell printed before this terminal existed (a login banner, the first prompt) comes first.
  for (const message of api.takeEarlyShellOutput?.(connId) ?? []) show(message);
  const removeListener = api.onShellMessage(show);
  const hideProbe = exposeTerminal(connId, {
    parsed: () => output.parsed,
    pending: () => output.pending,
    held: () => output.held,
    screen: () => {
      const { rows = 0, buffer } = terminal;
      if (!buffer) return [];
      const b = buffer.active;
      return Array.from({ length: rows }, (_, i) => b.getLine(b.viewportY + i)?.translateToString(true) ?? '');
    },
  });
  return {
    setShown: (visible) => output.setShown(visible),
    stop: () => {
      removeListener();
      hideProbe();
      output.dispose();
      frames?.dispose();
    },
  };
}

/** Parsed characters are acknowledged in steps of at least this many, or whenever xterm.js has caught up. */
export const ACK_STEP = 64 * 1024;

export class TerminalOutput {
  /** Characters of shell output xterm.js has parsed. */
  parsed = 0;
  /** Characters of shell output handed to xterm.js and not parsed yet. */
  pending = 0;
  /** Characters of shell output held back while the terminal is not shown. */
  held = 0;
  private heldPieces: Array<{ text: string; output: boolean }> = [];
  private shown = true;
  private everAcknowledged = false;
  private unacknowledged = 0;
  private ackScheduled = false;
  private disposed = false;
  /** Since when xterm.js has had output to parse (null while it has none), and that time so far (ms). */
  private busySince: number | null = null;
  private busyMs = 0;

  constructor(
    private readonly terminal: WritableTerminal,
    /** `chars` more parsed, in `busyUs` microseconds of having output to parse: the page's own pace. */
    private readonly acknowledge: (chars: number, busyUs: number) => void,
    /** Called whenever xterm.js has parsed everything handed to it. */
    private readonly caughtUp: () => void = () => {},
    private readonly now: () => number = () => performance.now(),
  ) {}

  /**
   * Whether the terminal is shown. Hidden, it holds what arrives (the backend, never acknowledged,
   * soon stops reading the shell); shown again, it parses what it held, in order, then goes on.
   */
  setShown(shown: boolean): void {
    if (this.disposed || shown === this.shown) return;
    this.shown = shown;
    if (!shown) {
      // The backend holds a shell back only once its terminal has acknowledged something.
      if (!this.everAcknowledged) {
        this.everAcknowledged = true;
        this.acknowledge(0, 0);
      }
      return;
    }
    const pieces = this.heldPieces;
    this.heldPieces = [];
    this.held = 0;
    for (const p of pieces) {
      if (p.output) this.writeOutput(p.text);
      else this.writeNotice(p.text);
    }
  }

  /** Shell output: counted, and acknowledged once parsed. */
  writeOutput(text: string): void {
    if (this.disposed || text === '') return;
    if (!this.shown) {
      this.heldPieces.push({ text, output: true });
      this.held += text.length;
      return;
    }
    if (this.pending === 0) this.busySince = this.now();
    this.pending += text.length;
    const parsed = () => this.took(text.length);
    if (!this.guardedWrite(text, parsed)) parsed();
  }

  /** The view's own notices ("[连接已关闭]", errors): not shell output, so not acknowledged. */
  writeNotice(text: string): void {
    if (this.disposed) return;
    if (this.shown) this.guardedWrite(text);
    else this.heldPieces.push({ text, output: false });
  }

  dispose(): void {
    this.disposed = true;
    this.heldPieces = [];
  }

  private guardedWrite(text: string, callback?: () => void): boolean {
    try {
      this.terminal.write(text, callback);
      return true;
    } catch (err) {
      console.error('[TerminalView] 终端写入失败：', err);
      return false;
    }
  }

  private took(chars: number): void {
    if (this.disposed) return;
    this.pending -= chars;
    this.parsed += chars;
    this.unacknowledged += chars;
    if (this.pending === 0) {
      this.countBusy(null);
      this.caughtUp();
    }
    // xterm.js parses in slices and calls back once per write; one acknowledgement per slice (the
    // microtask runs when the slice ends), or at once when a step is full or nothing is left.
    if (this.unacknowledged >= ACK_STEP || this.pending === 0) this.sendAck();
    else if (!this.ackScheduled) {
      this.ackScheduled = true;
      queueMicrotask(() => {
        this.ackScheduled = false;
        this.sendAck();
      });
    }
  }

  private sendAck(): void {
    if (this.disposed || this.unacknowledged === 0) return;
    const n = this.unacknowledged;
    this.unacknowledged = 0;
    if (this.busySince !== null) this.countBusy(this.now());
    // Whole microseconds go out; the rest counts towards the next acknowledgement.
    const busyUs = Math.floor(this.busyMs * 1000);
    this.busyMs -= busyUs / 1000;
    this.everAcknowledged = true;
    this.acknowledge(n, busyUs);
  }

  /** Adds the time busy until now; `busySince` becomes `next` (still busy) or null (caught up). */
  private countBusy(next: number | null): void {
    const now = next ?? this.now();
    if (this.busySince !== null) this.busyMs += now - this.busySince;
    this.busySince = next;
  }
}

/** What the window's tests and benchmarks read of one terminal: its count and its screen. */
export interface TerminalProbe {
  parsed(): number;
  pending(): number;
  /** Characters held back while the terminal is not shown. */
  held(): number;
  /** The lines on screen, as text. */
  screen(): string[];
}

declare global {
  interface Window {
    __tarvelTerminals?: Map<string, TerminalProbe>;
  }
}

/** Makes a terminal readable as window.__tarvelTerminals.get(connId); returns the removal. */
export function exposeTerminal(connId: string, probe: TerminalProbe): () => void {
  const probes = (window.__tarvelTerminals ??= new Map());
  probes.set(connId, probe);
  return () => {
    if (probes.get(connId) === probe) probes.delete(connId);
  };
}
