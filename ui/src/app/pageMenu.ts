/**
 * The web view's own context menu (with its reload and navigation entries) only where text is edited;
 * the terminal shows a menu of its own.
 */
export function keepEditingMenusOnly(target: Window): () => void {
  const onMenu = (e: MouseEvent) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el?.closest('input, textarea, [contenteditable="true"]')) e.preventDefault();
  };
  target.addEventListener('contextmenu', onMenu);
  return () => target.removeEventListener('contextmenu', onMenu);
}
