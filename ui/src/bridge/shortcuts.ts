// The keyboard's shortcuts, as the names the shell acts on.

export const SHORTCUT_KEYS: Array<{ name: string; matches: (e: KeyboardEvent) => boolean }> = [
  { name: 'shortcut:toggle-sftp', matches: (e) => e.ctrlKey && e.shiftKey && e.code === 'KeyF' },
  { name: 'shortcut:quick-commands', matches: (e) => e.ctrlKey && e.shiftKey && e.code === 'KeyQ' },
  { name: 'shortcut:settings', matches: (e) => e.ctrlKey && !e.shiftKey && e.key === ',' },
  { name: 'shortcut:new-connection', matches: (e) => e.ctrlKey && e.shiftKey && e.code === 'KeyN' },
  { name: 'shortcut:next-tab', matches: (e) => e.ctrlKey && !e.shiftKey && e.key === 'Tab' },
];

/** Turns key presses anywhere in the page (the terminal included) into shortcut names. */
export function listenForShortcuts(target: Window, emit: (name: string) => void): () => void {
  const onKey = (e: KeyboardEvent) => {
    const hit = SHORTCUT_KEYS.find((s) => s.matches(e));
    if (!hit) return;
    e.preventDefault();
    e.stopPropagation();
    emit(hit.name);
  };
  // Capture: the terminal would otherwise take the keys as input.
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}
