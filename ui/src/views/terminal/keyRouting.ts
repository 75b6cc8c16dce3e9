// Which tab a key belongs to. The web view hands the page keys and mouse clicks in two queues of
// their own; while the page is busy (a flood) a key typed before a click on another tab may reach
// the page after it, and one typed after it before it. Every key carries the time it was pressed,
// and so does the press that chose a tab: a key goes to the tab that was active when it was pressed,
// whichever terminal has the focus when the page gets to it. What a terminal sends outside a key's
// handling (its answers to the output's queries, a paste) stays with that terminal.

export class KeyRouter {
  /** Tab changes, oldest first, by the time of the event that made them. */
  private changes: Array<{ at: number; id: string | null }> = [];

  /** Tab `id` became active (null: none) through an event of time `at`. */
  tabChosen(id: string | null, at: number): void {
    const i = this.changes.findIndex((c) => c.at > at);
    this.changes.splice(i < 0 ? this.changes.length : i, 0, { at, id });
    if (this.changes.length > 32) this.changes.shift();
  }

  /** Where input that the terminal of `from` makes goes; `keyAt`: when the key making it was pressed. */
  target(from: string, keyAt: number | null): string {
    if (keyAt === null) return from;
    let owner: string | null = null;
    for (const c of this.changes) if (c.at <= keyAt) owner = c.id;
    return owner ?? from;
  }
}

export const keyRouter = new KeyRouter();

/**
 * When the key the page is handling right now was pressed, or null outside a key's handling. A
 * terminal makes a key's input while the key's event is being dispatched, so the event at hand
 * tells exactly which input comes from a key.
 */
export function keyBeingHandled(current: Event | undefined = globalThis.window?.event): number | null {
  return current instanceof KeyboardEvent ? current.timeStamp : null;
}
