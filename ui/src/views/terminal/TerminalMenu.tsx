import { useEffect, useRef } from 'react';
import { MENU_ITEMS, type TerminalAction } from './terminalKeys';

interface Props {
  x: number;
  y: number;
  canCopy: boolean;
  onPick: (action: TerminalAction) => void;
  onClose: () => void;
}

/** The terminal's own right-click menu, in place of the web view's. */
export function TerminalMenu({ x, y, canCopy, onPick, onClose }: Props) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const away = (e: Event) => {
      if (!menu.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('mousedown', away, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', onClose);
    window.addEventListener('resize', onClose);
    return () => {
      window.removeEventListener('mousedown', away, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', onClose);
      window.removeEventListener('resize', onClose);
    };
  }, [onClose]);
  // Kept inside the window near its edges.
  const left = Math.max(0, Math.min(x, window.innerWidth - 190));
  const top = Math.max(0, Math.min(y, window.innerHeight - 36 * MENU_ITEMS.length));
  return (
    <div className="context-menu" role="menu" ref={menu} style={{ left, top }} onContextMenu={(e) => e.preventDefault()}>
      {MENU_ITEMS.map((item) => (
        <button
          key={item.action}
          role="menuitem"
          className="menu-item"
          disabled={item.action === 'copy' && !canCopy}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onPick(item.action)}
        >
          <span>{item.label}</span>
          <span className="menu-keys">{item.keys}</span>
        </button>
      ))}
    </div>
  );
}
