// xterm.js draws nothing in jsdom; this stand-in records what each terminal is given.

export interface TerminalRecord {
  options: Record<string, unknown>;
  written: string[];
  pasted: string[];
  input?: (data: string) => void;
  keys?: (e: KeyboardEvent) => boolean;
  focused: number;
  selection: string;
  cleared: number;
  disposed: boolean;
}

export const terminals: TerminalRecord[] = [];

export class FakeTerminal {
  cols = 80;
  rows = 24;
  readonly options: Record<string, unknown>;
  private readonly record: TerminalRecord;
  constructor(options: Record<string, unknown>) {
    this.options = { ...options };
    this.record = { options: this.options, written: [], pasted: [], focused: 0, selection: '', cleared: 0, disposed: false };
    terminals.push(this.record);
  }
  readonly modes = { originMode: false };
  readonly buffer = {
    active: { type: 'normal', cursorX: 0, cursorY: 0 },
    onBufferChange: () => ({ dispose: () => undefined }),
  };
  // Parser hooks are accepted and never called: nothing is parsed here.
  readonly parser = {
    registerCsiHandler: () => ({ dispose: () => undefined }),
    registerEscHandler: () => ({ dispose: () => undefined }),
  };
  onResize() {
    return { dispose: () => undefined };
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
  attachCustomKeyEventHandler(handler: (e: KeyboardEvent) => boolean) {
    this.record.keys = handler;
  }
  focus() {
    this.record.focused += 1;
  }
  getSelection() {
    return this.record.selection;
  }
  hasSelection() {
    return this.record.selection !== '';
  }
  clearSelection() {
    this.record.selection = '';
  }
  selectAll() {
    this.record.selection = this.record.written.join('');
  }
  clear() {
    this.record.cleared += 1;
  }
  paste(text: string) {
    this.record.pasted.push(text);
    this.record.input?.(text);
  }
  dispose() {
    this.record.disposed = true;
  }
}

export class FakeFit {
  fit() {}
}

/** Find in a terminal's written text, as the search add-on would. */
export class FakeSearch {
  static last: string[] = [];
  activate() {}
  dispose() {}
  findNext(text: string) {
    FakeSearch.last.push(text);
    return terminals.some((t) => t.written.join('').includes(text));
  }
  findPrevious(text: string) {
    return this.findNext(text);
  }
}
