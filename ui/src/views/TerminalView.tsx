import { useEffect, useRef } from 'react';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import type { Api, ShellMessage } from '../bridge/api';
import { DEFAULT_LOOK, useLiveLook, type TerminalLook } from './terminalLook';
import { webLinks } from './terminalLinks';
import { terminalThemeFor } from './terminal/terminalTheme';
import { useTerminalExtras } from './terminal/useTerminalExtras';

export { DEFAULT_LOOK, type TerminalLook };

export function terminalOptions(look: TerminalLook): ITerminalOptions {
  return {
    cursorBlink: true,
    fontSize: look.fontSize,
    fontFamily: look.fontFamily,
    scrollback: look.scrollback,
    theme: terminalThemeFor(),
  };
}

/** What one shell message writes into the terminal, or nothing. */
export function shellMessageText(message: ShellMessage): string | null {
  if (message.type === 'data') return message.data ? message.data : null;
  if (message.type === 'close') return '\r\n\x1b[90m[连接已关闭]\x1b[0m\r\n';
  if (message.type === 'error') return `\r\n\x1b[31m[错误] ${message.error ?? ''}\x1b[0m\r\n`;
  return null;
}

interface Props {
  api: Api;
  connId: string;
  active: boolean;
  look?: TerminalLook;
}

export function TerminalView({ api, connId, active, look = DEFAULT_LOOK }: Props) {
  const element = useRef<HTMLDivElement>(null);
  const activeNow = useRef(active);
  const mounted = useRef(false);
  const frames = useRef(new Set<number>());
  const term = useRef<{ terminal: Terminal; fit: FitAddon } | null>(null);
  activeNow.current = active;
  const extras = useTerminalExtras(api, active);

  const schedule = (action: () => void) => {
    const request = requestAnimationFrame(() => {
      frames.current.delete(request);
      if (!mounted.current) return;
      try {
        action();
      } catch (err) {
        console.error('[TerminalView] requestAnimationFrame 回调异常：', err);
      }
    });
    frames.current.add(request);
  };

  const fitAndReport = (failure: string) => {
    const t = term.current;
    if (!t) return;
    try {
      t.fit.fit();
      void api.resize(connId, t.terminal.cols, t.terminal.rows);
    } catch (err) {
      console.debug(failure, err);
    }
  };

  useEffect(() => {
    mounted.current = true;
    const pending = frames.current;
    return () => {
      mounted.current = false;
      for (const f of pending) cancelAnimationFrame(f);
      pending.clear();
    };
  }, []);

  useEffect(() => {
    const host = element.current;
    if (!host) return;
    const terminal = new Terminal(terminalOptions(look));
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.loadAddon(webLinks(api));
    terminal.open(host);
    term.current = { terminal, fit };
    const detachExtras = extras.attach(terminal, host);

    const write = (text: string) => {
      try {
        terminal.write(text);
      } catch (err) {
        console.error('[TerminalView] 终端写入失败：', err);
      }
    };
    const removeListener = api.onShellMessage((message) => {
      if (message.id !== connId) return;
      const text = shellMessageText(message);
      if (text !== null) write(text);
    });
    const input = terminal.onData((chunk) =>
      extras.inOrder(chunk, (data) => {
        try {
          void api.sendInput(connId, data);
        } catch (err) {
          console.error('[TerminalView] 发送输入失败：', err);
        }
      }),
    );
    const watcher = new ResizeObserver(() => {
      if (activeNow.current && mounted.current) fitAndReport('[TerminalView] fit 失败（容器可能不可见）：');
    });
    watcher.observe(host);
    schedule(() => {
      if (activeNow.current) fitAndReport('[TerminalView] fit 失败（容器可能不可见）：');
    });

    return () => {
      detachExtras();
      removeListener();
      input.dispose();
      watcher.disconnect();
      try {
        terminal.dispose();
      } catch (err) {
        console.error('[TerminalView] 终端销毁失败：', err);
      }
      term.current = null;
    };
    // The terminal is made once per connection; later looks reach it through useLiveLook.
  }, [api, connId]);

  useEffect(() => {
    if (active) schedule(() => fitAndReport('[TerminalView] 重新 fit 失败：'));
  }, [active, connId]);

  // New settings reach this open terminal too; a new font size refits it and reports its new size.
  useLiveLook(term, look, () => schedule(() => fitAndReport('[TerminalView] 重新 fit 失败：')));

  return (
    <>
      <div className="terminal" ref={element} />
      {extras.overlays}
    </>
  );
}
