import { afterEach, describe, expect, it, vi } from 'vitest';
import { keepKeysWhereTheyBegan, keyPartBelongs } from './keyOwnership';

describe('keyPartBelongs', () => {
  const field = new EventTarget();
  const terminal = new EventTarget();
  it.each<[string, string, EventTarget, EventTarget | null, boolean]>([
    ['a keydown always goes on', 'keydown', terminal, field, true],
    ['a keypress where its keydown went', 'keypress', field, field, true],
    ['a keypress after the focus moved during its keydown', 'keypress', terminal, field, false],
    ['a keyup after the focus moved', 'keyup', terminal, field, false],
    ['a keyup where its keydown went', 'keyup', terminal, terminal, true],
    ['no keydown seen yet', 'keypress', terminal, null, true],
  ])('%s', (_, type, target, keyDownTarget, goes) => {
    expect(keyPartBelongs({ type, target }, keyDownTarget)).toBe(goes);
  });
});

describe('keepKeysWhereTheyBegan', () => {
  let stop = () => {};
  afterEach(() => {
    stop();
    document.body.replaceChildren();
  });

  it('keeps the rest of an Enter that closed a dialog out of the terminal that took the focus', () => {
    stop = keepKeysWhereTheyBegan(window);
    const terminal = document.body.appendChild(document.createElement('textarea'));
    const field = document.body.appendChild(document.createElement('input'));
    const typed = vi.fn();
    terminal.addEventListener('keypress', typed);
    terminal.addEventListener('keyup', typed);
    // The field's Enter closes its dialog, and the focus goes back to the terminal on the keydown.
    field.addEventListener('keydown', () => terminal.focus());
    field.focus();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    const press = new KeyboardEvent('keypress', { key: 'Enter', bubbles: true, cancelable: true });
    terminal.dispatchEvent(press);
    terminal.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(typed).not.toHaveBeenCalled();
    expect(press.defaultPrevented).toBe(true);

    // The next key, typed at the terminal, is its own.
    terminal.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true }));
    terminal.dispatchEvent(new KeyboardEvent('keypress', { key: 'a', bubbles: true, cancelable: true }));
    expect(typed).toHaveBeenCalledTimes(1);
  });
});
