import { describe, expect, it } from 'vitest';
import { KeyRouter } from './keyRouting';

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
  ])('%s', (_, from, keyAt, to) => {
    const r = router();
    r.keyPressed(keyAt);
    expect(r.target(from)).toBe(to);
  });
  it('input made outside a key (a paste) stays with its terminal', () => {
    const r = router();
    r.keyPressed(50);
    r.keyDone();
    expect(r.target('b')).toBe('b');
  });
  it('a key pressed while no tab was active stays with the terminal that has it', () => {
    const r = new KeyRouter();
    r.tabChosen(null, 0);
    r.keyPressed(10);
    expect(r.target('a')).toBe('a');
  });
});
