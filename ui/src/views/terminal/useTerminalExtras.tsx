import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { Terminal } from '@xterm/xterm';
import type { Api } from '../../bridge/api';
import { FindBar, type Finder } from './FindBar';
import { TerminalMenu } from './TerminalMenu';
import { FOCUS_TERMINAL_EVENT } from './terminalFocus';
import { terminalKeyAction, type TerminalAction } from './terminalKeys';
import { terminalThemeFor } from './terminalTheme';
import { attachEmulation, reversedTheme } from './terminalModes';

interface Attached {
  terminal: Terminal;
  finder: Finder | null;
}

/**
 * What a terminal does besides input and output: the keyboard focus, copy and paste through the
 * desktop clipboard, its own context menu, find in the scrollback and the colours of the page's theme.
 * `attach` is called with each terminal once it is open and returns its detach.
 */
export function useTerminalExtras(api: Api, active: boolean): {
  attach: (terminal: Terminal, host: HTMLElement) => () => void;
  inOrder: (chunk: string, send: (data: string) => void) => void;
  overlays: ReactNode;
} {
  const attached = useRef<Attached | null>(null);
  // Keys typed while the clipboard is being read wait for the pasted text, so that an Enter pressed
  // right after Ctrl+Shift+V never reaches the shell before the text it was meant to end.
  const pastes = useRef({ pending: 0, pasting: false, held: [] as string[], send: (_: string) => {} });
  const activeNow = useRef(active);
  activeNow.current = active;
  const [menu, setMenu] = useState<{ x: number; y: number; canCopy: boolean } | null>(null);
  const [finding, setFinding] = useState(false);

  const focus = useCallback(() => {
    if (activeNow.current) attached.current?.terminal.focus();
  }, []);

  const run = useCallback(
    (action: TerminalAction) => {
      const terminal = attached.current?.terminal;
      if (!terminal) return;
      if (action === 'copy') {
        const text = terminal.getSelection();
        if (text) api.clipboardWriteText(text).catch((err) => console.error('[TerminalView] 复制失败：', err));
      } else if (action === 'paste') {
        const p = pastes.current;
        p.pending += 1;
        api
          .clipboardReadText()
          .then(
            (text) => {
              p.pasting = true;
              if (text) terminal.paste(text);
              p.pasting = false;
            },
            (err) => console.error('[TerminalView] 粘贴失败：', err),
          )
          .finally(() => {
            p.pending -= 1;
            if (p.pending === 0) for (const chunk of p.held.splice(0)) p.send(chunk);
          });
      } else if (action === 'selectAll') terminal.selectAll();
      else if (action === 'clear') terminal.clear();
      else if (action === 'find') {
        // A search starts from the selection; one left from "select all" would hide every match.
        terminal.clearSelection();
        setFinding(true);
      }
      if (action !== 'find') terminal.focus();
    },
    [api],
  );

  const attach = useCallback(
    (terminal: Terminal, host: HTMLElement) => {
      const current: Attached = { terminal, finder: null };
      attached.current = current;
      let detached = false;
      import('@xterm/addon-search').then(
        ({ SearchAddon }) => {
          if (detached) return;
          const search = new SearchAddon();
          terminal.loadAddon(search);
          current.finder = {
            findNext: (text, incremental) => search.findNext(text, { incremental }),
            findPrevious: (text) => search.findPrevious(text),
          };
        },
        (err) => console.error('[TerminalView] 加载查找功能失败：', err),
      );

      // Reverse-screen mode (DECSCNM) shows the theme's colours swapped, the pane's own background too.
      let reversed = false;
      const applyTheme = () => {
        const theme = reversed ? reversedTheme(terminalThemeFor()) : terminalThemeFor();
        terminal.options.theme = theme;
        if (reversed) host.style.setProperty('--term-bg', theme.background!);
        else host.style.removeProperty('--term-bg');
      };
      applyTheme();
      const emulation = attachEmulation(terminal, (on) => {
        reversed = on;
        applyTheme();
      });
      const themeWatch = new MutationObserver(applyTheme);
      themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });

      terminal.attachCustomKeyEventHandler((e) => {
        const action = terminalKeyAction(e);
        if (!action) return true;
        if (e.type === 'keydown') {
          e.preventDefault();
          run(action);
        }
        return false;
      });
      const onMenu = (e: MouseEvent) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY, canCopy: terminal.hasSelection() });
      };
      host.addEventListener('contextmenu', onMenu);
      window.addEventListener(FOCUS_TERMINAL_EVENT, focus);
      // A connection that has just opened takes the keyboard at once.
      focus();
      return () => {
        detached = true;
        themeWatch.disconnect();
        emulation.dispose();
        host.removeEventListener('contextmenu', onMenu);
        window.removeEventListener(FOCUS_TERMINAL_EVENT, focus);
        if (attached.current === current) attached.current = null;
      };
    },
    [run, focus],
  );

  // A tab that becomes active takes the keyboard as soon as it is shown, before the page handles
  // another event: keys typed right after the click that chose it must not go to the tab left (or be
  // lost) while a flood elsewhere delays the next frame.
  useLayoutEffect(() => {
    if (active) focus();
  }, [active, focus]);

  const inOrder = useCallback((chunk: string, send: (data: string) => void) => {
    const p = pastes.current;
    p.send = send;
    if (p.pending > 0 && !p.pasting) p.held.push(chunk);
    else send(chunk);
  }, []);

  const closeMenu = useCallback(() => setMenu(null), []);
  const closeFind = useCallback(() => {
    setFinding(false);
    attached.current?.terminal.clearSelection();
    focus();
  }, [focus]);

  const finder: Finder = {
    findNext: (text, incremental) => attached.current?.finder?.findNext(text, incremental) ?? false,
    findPrevious: (text) => attached.current?.finder?.findPrevious(text) ?? false,
  };
  const overlays = (
    <>
      {menu && (
        <TerminalMenu
          {...menu}
          onClose={closeMenu}
          onPick={(action) => {
            setMenu(null);
            run(action);
          }}
        />
      )}
      {finding && <FindBar finder={finder} onClose={closeFind} />}
    </>
  );
  return { attach, inOrder, overlays };
}
