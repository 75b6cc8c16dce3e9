import { describe, expect, it } from 'vitest';
import { DEFAULT_LOOK, MAX_SCROLLBACK, terminalOptions } from './terminalLook';

describe('terminal look', () => {
  it('bounds the scrollback a stored setting asks for, so a tab cannot hold unbounded memory', () => {
    expect(terminalOptions({ ...DEFAULT_LOOK, scrollback: 1e9 }).scrollback).toBe(MAX_SCROLLBACK);
    expect(terminalOptions({ ...DEFAULT_LOOK, scrollback: -5 }).scrollback).toBe(0);
    expect(terminalOptions(DEFAULT_LOOK)).toMatchObject({ fontSize: 13, scrollback: 5000, cursorBlink: true });
  });
});
