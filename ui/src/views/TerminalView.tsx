import { useEffect, useRef } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import type { Api } from '../bridge/api';
import { DEFAULT_LOOK, terminalOptions, useLiveLook, type TerminalLook } from './terminalLook';
import { webLinks } from './terminalLinks';
import { pipeShellOutput, type ShellOutputPipe } from './terminalOutput';
import { applyRenderer, chosenRenderer } from './terminalRenderer';
import { useTerminalExtras } from './terminal/useTerminalExtras';
import { keyBeingHandled, keyRouter } from './terminal/keyRouting';

interface Props {
  api: Api;
  connId: string;
  active: boolean;
  look?: TerminalLook;
  /** Times the tab's connection was opened again: the new shell learns the terminal's size. */
  reconnects?: number;
}

export function TerminalView({ api, connId, active, look = DEFAULT_LOOK, reconnects = 0 }: Props) {
  const element = useRef<HTMLDivElement>(null);
  const activeNow = useRef(active);
  const mounted = useRef(false);
  const frames = useRef(new Set<number>());
  const term = useRef<{ terminal: Terminal; fit: FitAddon } | null>(null);
  const output = useRef<ShellOutputPipe | null>(null);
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
    void applyRenderer(terminal, chosenRenderer());
    term.current = { terminal, fit };
    const detachExtras = extras.attach(terminal, host);

    // Output is written as it arrives and acknowledged once parsed, so a flood never outruns the page;
    // a hidden tab's is held back, so it never takes the shown tab's time.
    const pipe = pipeShellOutput(api, connId, terminal, activeNow.current);
    output.current = pipe;
    const input = terminal.onData((chunk) => {
      // A key's input goes to the tab that was active when it was pressed (keyRouting).
      const to = keyRouter.target(connId, keyBeingHandled());
      extras.inOrder(chunk, (data) => {
        try {
          void api.sendInput(to, data);
        } catch (err) {
          console.error('[TerminalView] 发送输入失败：', err);
        }
      });
    });
    const watcher = new ResizeObserver(() => {
      if (activeNow.current && mounted.current) fitAndReport('[TerminalView] fit 失败（容器可能不可见）：');
    });
    watcher.observe(host);
    schedule(() => {
      if (activeNow.current) fitAndReport('[TerminalView] fit 失败（容器可能不可见）：');
    });

    return () => {
      detachExtras();
      pipe.stop();
      output.current = null;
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
    // Shown again, the tab first fits its pane, then parses what it held meanwhile at that size
    // (unless another tab was chosen before the frame came).
    if (active) schedule(() => {
      fitAndReport('[TerminalView] 重新 fit 失败：');
      if (activeNow.current) output.current?.setShown(true);
    });
    else output.current?.setShown(false);
  }, [active, connId]);

  // A reconnected shell starts at 80×24: it is told this terminal's size (a hidden tab's on showing).
  useEffect(() => {
    if (reconnects > 0 && activeNow.current) schedule(() => fitAndReport('[TerminalView] 重新 fit 失败：'));
  }, [reconnects]);

  // New settings reach this open terminal too; a new font size refits it and reports its new size.
  useLiveLook(term, look, () => schedule(() => fitAndReport('[TerminalView] 重新 fit 失败：')));

  return (
    <>
      <div className="terminal" ref={element} />
      {extras.overlays}
    </>
  );
}
