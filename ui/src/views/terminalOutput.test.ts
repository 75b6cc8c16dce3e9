import { describe, expect, it, vi } from 'vitest';
import { ACK_STEP, pipeShellOutput, TerminalOutput } from './terminalOutput';
import { ListenerRegistry, SHELL_MESSAGE, type ShellMessage } from '../bridge/api';

/** A terminal that parses only when told, as xterm.js does in its own time. */
function slowTerminal() {
  const queue: Array<{ data: string; done?: () => void }> = [];
  const written: string[] = [];
  return {
    written,
    write(data: string, done?: () => void) {
      written.push(data);
      queue.push({ data, done });
    },
    /** Parses `n` writes in one slice, as xterm.js does between two timer ticks. */
    async parse(n = queue.length) {
      for (const w of queue.splice(0, n)) w.done?.();
      await Promise.resolve();
    },
  };
}

describe('terminal output', () => {
  it('acknowledges shell output once parsed, one acknowledgement per slice, all of it in the end', async () => {
    const t = slowTerminal();
    const acks: number[] = [];
    const out = new TerminalOutput(t, (n) => acks.push(n));
    for (const s of ['ab', 'cde', '中文', 'x'.repeat(10)]) out.writeOutput(s);
    expect(acks).toEqual([]);
    expect(out.pending).toBe(17);
    await t.parse(2);
    expect(acks).toEqual([5]);
    await t.parse();
    expect(acks).toEqual([5, 12]);
    expect([out.parsed, out.pending]).toEqual([17, 0]);
  });

  it('acknowledges a full step at once, without waiting for the slice to end', () => {
    const t = slowTerminal();
    const acks: number[] = [];
    const out = new TerminalOutput(t, (n) => acks.push(n));
    out.writeOutput('a'.repeat(ACK_STEP));
    out.writeOutput('b');
    void t.parse(1);
    expect(acks).toEqual([ACK_STEP]);
  });

  it('does not count its own notices, and a write xterm.js refuses is logged and still acknowledged', async () => {
    const acks: number[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const refusing = {
      write(data: string) {
        if (data === 'lost') throw new Error('write data discarded');
      },
    };
    const out = new TerminalOutput(refusing, (n) => acks.push(n));
    out.writeNotice('\r\n[连接已关闭]\r\n');
    out.writeOutput('lost');
    expect(acks).toEqual([4]);
    expect(error).toHaveBeenCalledWith('[TerminalView] 终端写入失败：', expect.any(Error));
    error.mockRestore();
  });

  it('tells with each acknowledgement how long xterm.js had output to parse, idle time left out', async () => {
    const t = slowTerminal();
    let now = 0;
    const acks: Array<[number, number]> = [];
    const out = new TerminalOutput(t, (n, busyUs) => acks.push([n, busyUs]), undefined, () => now);
    out.writeOutput('x'.repeat(10));
    now = 30.0004;
    out.writeOutput('y'.repeat(5));
    await t.parse(1); // one of two parsed: still busy
    now = 45;
    await t.parse();
    expect(acks).toEqual([[10, 30000], [5, 15000]]);
    now = 5000; // idle meanwhile
    out.writeOutput('z');
    now = 5002.5;
    await t.parse();
    expect(acks.at(-1)).toEqual([1, 2500]);
    expect(acks.reduce((a, [, us]) => a + us, 0)).toBe(47500);
  });

  it('pipes only its own connection, sends acknowledgements, and stops entirely when torn down', async () => {
    const registry = new ListenerRegistry();
    const ackOutput = vi.fn((_id: string, _n: number, _busyUs: number) => Promise.resolve(null));
    const api = { onShellMessage: (l: (m: ShellMessage) => void) => registry.add(SHELL_MESSAGE, l), ackOutput };
    const t = slowTerminal();
    const { stop } = pipeShellOutput(api, 'c1', t);
    registry.emit(SHELL_MESSAGE, { id: 'c2', type: 'data', data: 'other' });
    registry.emit(SHELL_MESSAGE, { id: 'c1', type: 'data', data: 'mine' });
    registry.emit(SHELL_MESSAGE, { id: 'c1', type: 'data', data: '' });
    registry.emit(SHELL_MESSAGE, { id: 'c1', type: 'error' });
    expect(t.written).toEqual(['mine', '\r\n\x1b[31m[连接已断开]\x1b[0m\r\n']);
    expect(window.__tarvelTerminals?.get('c1')?.pending()).toBe(4);
    await t.parse();
    expect(ackOutput.mock.calls).toEqual([['c1', 4, expect.any(Number)]]);
    expect(window.__tarvelTerminals?.get('c1')?.parsed()).toBe(4);

    registry.emit(SHELL_MESSAGE, { id: 'c1', type: 'data', data: 'late' });
    stop();
    await t.parse();
    registry.emit(SHELL_MESSAGE, { id: 'c1', type: 'data', data: 'after' });
    expect(ackOutput).toHaveBeenCalledTimes(1);
    expect(t.written).not.toContain('after');
    expect(window.__tarvelTerminals?.has('c1')).toBe(false);
  });

  it('holds a hidden terminal\'s output unparsed and unacknowledged, and parses all of it in order when shown', async () => {
    const t = slowTerminal();
    const acks: number[] = [];
    const out = new TerminalOutput(t, (n) => acks.push(n));
    out.writeOutput('seen');
    await t.parse();
    out.setShown(false);
    for (const s of ['one\r\n', 'two\r\n']) out.writeOutput(s);
    out.writeNotice('[连接已关闭]');
    out.writeOutput('three');
    expect(t.written).toEqual(['seen']);
    expect([out.held, out.pending, acks]).toEqual([15, 0, [4]]);
    out.setShown(true);
    expect(t.written).toEqual(['seen', 'one\r\n', 'two\r\n', '[连接已关闭]', 'three']);
    expect([out.held, out.pending]).toEqual([0, 15]);
    await t.parse();
    expect(acks).toEqual([4, 15]);
    out.writeOutput('live');
    expect(t.written.at(-1)).toBe('live');
  });

  it('acknowledges nothing once when hidden before any output was taken in, so the backend holds its shell back', () => {
    const t = slowTerminal();
    const acks: Array<[number, number]> = [];
    const out = new TerminalOutput(t, (n, us) => acks.push([n, us]));
    out.setShown(false);
    out.setShown(true);
    out.setShown(false);
    expect(acks).toEqual([[0, 0]]);
    out.writeOutput('x');
    expect(t.written).toEqual([]);
  });

  it('a pipe made for a hidden tab holds from the start, including what the shell printed before it', async () => {
    const registry = new ListenerRegistry();
    const ackOutput = vi.fn((_id: string, _n: number, _busyUs: number) => Promise.resolve(null));
    const api = {
      onShellMessage: (l: (m: ShellMessage) => void) => registry.add(SHELL_MESSAGE, l),
      ackOutput,
      takeEarlyShellOutput: () => [{ id: 'c3', type: 'data', data: 'banner ' } as ShellMessage],
    };
    const t = slowTerminal();
    const pipe = pipeShellOutput(api, 'c3', t, false);
    registry.emit(SHELL_MESSAGE, { id: 'c3', type: 'data', data: 'prompt$ ' });
    expect(t.written).toEqual([]);
    expect(window.__tarvelTerminals?.get('c3')?.held()).toBe(15);
    pipe.setShown(true);
    await t.parse();
    expect(t.written).toEqual(['banner ', 'prompt$ ']);
    expect(ackOutput.mock.calls.map((c) => c[1])).toEqual([0, 15]);
    pipe.stop();
  });
});
