/** Whether a theme choice shows the light colours; "system" follows the preference of now. */
export function prefersLight(theme: string | undefined): boolean {
  return (
    theme === 'light' ||
    (theme !== 'dark' && !(typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches))
  );
}

/** Applies a theme choice to the document's root element. */
export function applyTheme(theme: string | undefined, root: HTMLElement = document.documentElement): void {
  if (prefersLight(theme)) root.setAttribute('data-theme', 'light');
  else root.removeAttribute('data-theme');
}
