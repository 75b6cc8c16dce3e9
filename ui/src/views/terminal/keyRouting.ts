// Which tab a key belongs to. The web view hands the page keys and mouse clicks in two queues of
// their own; while the page is busy (a flood) a key typed before a click on another tab may reach
// the page after it, and one typed after it before it. Every key carries the time it was pressed,
// and so does the press that chose a tab: a key goes to the tab that was active when it was pressed,
// whichever terminal has the focus when the page gets to it.

export class KeyRouter {
  /** Tab changes, oldest first, by the time of the event that made them. */
  private changes: Array<{ at: number; id: string | null }> = [];
  /** When the key the page is handling now was pressed (null outside key events). */
  private keyAt: number | null = null;

  /** Tab `id` became active (null: none) through an event of time `at`. */
  tabChosen(id: string | null, at: number): void {
    const i = this.changes.findIndex((c) => c.at > at);
    this.changes.splice(i < 0 ? this.changes.length : i, 0, { at, id });
    if (this.changes.length > 32) this.changes.shift();
  }

  /** A key pressed at `at` is being handled until `keyDone`. */
  keyPressed(at: number): void {
    this.keyAt = at;
  }

  keyDone(): void {
    this.keyAt = null;
  }

  /** Where input that the terminal of `from` makes now goes. */
  target(from: string): string {
    if (this.keyAt === null) return from;
    let owner: string | null = null;
    for (const c of this.changes) if (c.at <= this.keyAt) owner = c.id;
    return owner ?? from;
  }
}

export const keyRouter = new KeyRouter();

let clockOn = false;

/** Stamps every key the page handles with its time (once per page). */
export function startKeyClock(target: Window = window): void {
  if (clockOn) return;
  clockOn = true;
  for (const type of ['keydown', 'keypress'] as const) {
    target.addEventListener(
      type,
      (e) => {
        keyRouter.keyPressed(e.timeStamp);
        setTimeout(() => keyRouter.keyDone(), 0);
      },
      true,
    );
  }
}
