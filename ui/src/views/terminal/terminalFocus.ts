// The keyboard belongs to the active terminal whenever nothing else asks for it: after a dialog
// closes, the dialog asks the active terminal to take the focus back.

export const FOCUS_TERMINAL_EVENT = 'tarvel:focus-terminal';

export function focusActiveTerminal(target: Window = window): void {
  target.dispatchEvent(new Event(FOCUS_TERMINAL_EVENT));
}
