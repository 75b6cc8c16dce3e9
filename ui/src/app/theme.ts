/** Applies a theme choice to the document's root element; "system" follows the preference of now. */
export function applyTheme(theme: string | undefined, root: HTMLElement = document.documentElement): void {
  const light =
    theme === 'light' ||
    (theme !== 'dark' && !(typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches));
  if (light) root.setAttribute('data-theme', 'light');
  else root.removeAttribute('data-theme');
}
