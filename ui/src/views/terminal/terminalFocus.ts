// The keyboard belongs to the active terminal whenever nothing else asks for it: when the last open
// dialog closes (useEscapeCloses), the active terminal is asked to take the focus back.

export const FOCUS_TERMINAL_EVENT = 'tarvel:focus-terminal';

export function focusActiveTerminal(target: Window = window): void {
  target.dispatchEvent(new Event(FOCUS_TERMINAL_EVENT));
}
