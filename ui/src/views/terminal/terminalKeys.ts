/** What the terminal's own keys and context menu do. */
export type TerminalAction = 'copy' | 'paste' | 'selectAll' | 'clear' | 'find';

type Key = Pick<KeyboardEvent, 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey' | 'code'>;

/**
 * The action of a key press, or null when the terminal should take the key as input: Ctrl+Shift+C and
 * Ctrl+Insert copy, Ctrl+Shift+V and Shift+Insert paste, Ctrl+Shift+G finds. Plain Ctrl+C stays the
 * shell's interrupt.
 */
export function terminalKeyAction(e: Key): TerminalAction | null {
  if (e.altKey || e.metaKey) return null;
  if (e.ctrlKey && e.shiftKey) {
    if (e.code === 'KeyC') return 'copy';
    if (e.code === 'KeyV') return 'paste';
    if (e.code === 'KeyG') return 'find';
    return null;
  }
  if (e.code === 'Insert') {
    if (e.shiftKey) return 'paste';
    if (e.ctrlKey) return 'copy';
  }
  return null;
}

export interface MenuItem {
  action: TerminalAction;
  label: string;
  keys: string;
}

export const MENU_ITEMS: MenuItem[] = [
  { action: 'copy', label: '复制', keys: 'Ctrl+Shift+C' },
  { action: 'paste', label: '粘贴', keys: 'Ctrl+Shift+V' },
  { action: 'selectAll', label: '全选', keys: '' },
  { action: 'clear', label: '清屏', keys: '' },
  { action: 'find', label: '查找…', keys: 'Ctrl+Shift+G' },
];
