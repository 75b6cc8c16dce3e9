import { useEffect, useRef } from 'react';
import { focusActiveTerminal } from '../views/terminal/terminalFocus';

interface OpenDialog {
  close: () => void;
  closable: () => boolean;
}

// Open dialogs, the latest on top; Escape is meant for the top one alone.
const stack: OpenDialog[] = [];

function onKeyDown(e: KeyboardEvent) {
  const top = stack[stack.length - 1];
  if (e.key !== 'Escape' || !top) return;
  e.preventDefault();
  e.stopPropagation();
  if (top.closable()) top.close();
}

/**
 * Escape closes the top open dialog; one whose `closable` is false (a connect is running) stays, and
 * the key goes no further either. When the last open dialog closes, the active terminal takes the
 * keyboard back. The returned ref names the dialog's box (with tabIndex -1): a dialog that sets it
 * takes the keyboard when it opens (unless one of its own fields already has it), so that keys typed
 * at a dialog opened from the keyboard never reach the terminal behind it.
 */
export function useEscapeCloses(open: boolean, close: () => void, closable = true) {
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef({ close, closable });
  latest.current = { close, closable };
  useEffect(() => {
    if (!open) return;
    const entry: OpenDialog = { close: () => latest.current.close(), closable: () => latest.current.closable };
    if (stack.length === 0) window.addEventListener('keydown', onKeyDown, true);
    stack.push(entry);
    const el = box.current;
    if (el && !el.contains(document.activeElement)) el.focus({ preventScroll: true });
    return () => {
      stack.splice(stack.indexOf(entry), 1);
      if (stack.length > 0) return;
      window.removeEventListener('keydown', onKeyDown, true);
      focusActiveTerminal();
    };
  }, [open]);
  return box;
}
