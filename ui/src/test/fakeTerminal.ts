// xterm.js draws nothing in jsdom; this stand-in records what each terminal is given.

export interface TerminalRecord {
  options: Record<string, unknown>;
  written: string[];
  input?: (data: string) => void;
  disposed: boolean;
}

export const terminals: TerminalRecord[] = [];

export class FakeTerminal {
  cols = 80;
  rows = 24;
  private readonly record: TerminalRecord;
  constructor(options: Record<string, unknown>) {
    this.record = { options, written: [], disposed: false };
    terminals.push(this.record);
  }
  get options() {
    return this.record.options;
  }
  loadAddon() {}
  open() {}
  write(text: string) {
    this.record.written.push(text);
  }
  onData(cb: (d: string) => void) {
    this.record.input = cb;
    return { dispose: () => undefined };
  }
  dispose() {
    this.record.disposed = true;
  }
}

export class FakeFit {
  fit() {}
}
