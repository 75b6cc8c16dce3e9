// A key belongs to the element its keydown went to. Closing a dialog hands the keyboard back to the
// active terminal while the key that closed it is still being handled (Enter in a field confirms on
// its keydown), and the rest of that key (its keypress, which types the text or the line end, and its
// keyup) would then land in the terminal. One rule for the whole page: the rest of a key goes only
// where its keydown went, and nowhere else. So nothing typed into a dialog, prompt or field ever
// reaches a terminal, whichever dialog it is and however it closes.

type KeyPart = Pick<KeyboardEvent, 'type' | 'target'>;

/** Whether a key event may go on, given where the key's keydown went (null: no keydown seen). */
export function keyPartBelongs(e: KeyPart, keyDownTarget: EventTarget | null): boolean {
  if (e.type === 'keydown' || keyDownTarget === null) return true;
  return e.target === keyDownTarget;
}

/** Applies the rule to every key of the page; returns its removal. */
export function keepKeysWhereTheyBegan(target: Window = window): () => void {
  let keyDownTarget: EventTarget | null = null;
  const onKeyDown = (e: KeyboardEvent) => {
    keyDownTarget = e.target;
  };
  const onRest = (e: KeyboardEvent) => {
    if (keyPartBelongs(e, keyDownTarget)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  target.addEventListener('keydown', onKeyDown, true);
  target.addEventListener('keypress', onRest, true);
  target.addEventListener('keyup', onRest, true);
  return () => {
    target.removeEventListener('keydown', onKeyDown, true);
    target.removeEventListener('keypress', onRest, true);
    target.removeEventListener('keyup', onRest, true);
  };
}
