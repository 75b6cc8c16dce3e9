import { describe, expect, it } from 'vitest';
import { KeyRouter, keyBeingHandled } from './keyRouting';

describe('KeyRouter', () => {
  // Tab a active from 0, b chosen by a press at 100, a again at 200 (the change reached the page late).
  const router = () => {
    const r = new KeyRouter();
    r.tabChosen('a', 0);
    r.tabChosen('a', 200);
    r.tabChosen('b', 100);
    return r;
  };
  it.each([
    ['a key pressed before the click, handled by the newly focused terminal', 'b', 50, 'a'],
    ['a key pressed after the click, handled by the terminal left', 'a', 150, 'b'],
    ['a key pressed after the last change', 'b', 250, 'a'],
    ['a key older than every change noted', 'b', -10, 'b'],
    ['input made outside a key (an answer to the output, a paste)', 'b', null, 'b'],
  ])('%s', (_, from, keyAt, to) => {
    expect(router().target(from, keyAt)).toBe(to);
  });
  it('a key pressed while no tab was active stays with the terminal that has it', () => {
    const r = new KeyRouter();
    r.tabChosen(null, 0);
    expect(r.target('a', 10)).toBe('a');
  });
});

describe('keyBeingHandled', () => {
  it('is the time of a key event being dispatched, and nothing for other events or none', () => {
    const key = new KeyboardEvent('keydown', { key: 'c' });
    expect(keyBeingHandled(key)).toBe(key.timeStamp);
    expect(keyBeingHandled(new Event('paste'))).toBeNull();
    expect(keyBeingHandled(undefined)).toBeNull();
  });
  it('reads the event the page is dispatching', () => {
    let seen: number | null = null;
    const target = document.body.appendChild(document.createElement('textarea'));
    target.addEventListener('keydown', () => (seen = keyBeingHandled()));
    const key = new KeyboardEvent('keydown', { key: 'x' });
    target.dispatchEvent(key);
    expect(seen).toBe(key.timeStamp);
    expect(keyBeingHandled()).toBeNull();
    target.remove();
  });
});
