import { describe, expect, it } from 'vitest';
import type { AppSettings } from '../bridge/types';
import { applyLook, DEFAULT_LOOK, lookOf, MAX_SCROLLBACK, terminalOptions } from './terminalLook';
import { DEFAULT_FONT_FAMILY, OLD_DEFAULT_FONT_FAMILY } from './terminal/terminalFont';
import type { Terminal } from '@xterm/xterm';

const SETTINGS: AppSettings = {
  theme: 'dark',
  fontSize: 13,
  fontFamily: DEFAULT_FONT_FAMILY,
  scrollback: 5000,
  keepaliveInterval: 0,
  autoCheckUpdates: true,
  compression: false,
  cursorStyle: 'block',
  cursorBlink: true,
};

describe('terminal look', () => {
  it('bounds the scrollback a stored setting asks for, so a tab cannot hold unbounded memory', () => {
    expect(terminalOptions({ ...DEFAULT_LOOK, scrollback: 1e9 }).scrollback).toBe(MAX_SCROLLBACK);
    expect(terminalOptions({ ...DEFAULT_LOOK, scrollback: -5 }).scrollback).toBe(0);
    expect(terminalOptions(DEFAULT_LOOK)).toMatchObject({
      fontSize: 13,
      scrollback: 5000,
      cursorBlink: true,
      cursorStyle: 'block',
      fontFamily: DEFAULT_FONT_FAMILY,
      minimumContrastRatio: 4.5,
    });
  });

  it.each([
    ['the old default list', OLD_DEFAULT_FONT_FAMILY, DEFAULT_FONT_FAMILY],
    ['a list the user typed', 'Consolas, "Courier New", monospace, serif', 'Consolas, "Courier New", monospace, serif'],
    ['one font', 'Nimbus Mono PS', 'Nimbus Mono PS'],
    ['nothing', '', DEFAULT_FONT_FAMILY],
  ])('takes %s as its font', (_, stored, family) => {
    expect(lookOf({ ...SETTINGS, fontFamily: stored }).fontFamily).toBe(family);
  });

  it.each([
    [{ cursorStyle: 'bar', cursorBlink: false }, { cursorStyle: 'bar', cursorBlink: false }],
    [{ cursorStyle: 'underline', cursorBlink: true }, { cursorStyle: 'underline', cursorBlink: true }],
    // A file from an older version or edited by hand: the defaults.
    [{ cursorStyle: 'beam', cursorBlink: 'yes' }, { cursorStyle: 'block', cursorBlink: true }],
    [{ cursorStyle: undefined, cursorBlink: undefined }, { cursorStyle: 'block', cursorBlink: true }],
  ])('takes the cursor of %j as %j', (stored, cursor) => {
    expect(lookOf({ ...SETTINGS, ...(stored as Partial<AppSettings>) })).toMatchObject(cursor);
  });

  it('gives an open terminal a new cursor without a refit, and a new font with one', () => {
    const options: Record<string, unknown> = { ...terminalOptions(DEFAULT_LOOK) };
    const terminal = { options } as unknown as Terminal;
    expect(applyLook(terminal, { ...DEFAULT_LOOK, cursorStyle: 'underline', cursorBlink: false })).toBe(false);
    expect(options).toMatchObject({ cursorStyle: 'underline', cursorBlink: false });
    expect(applyLook(terminal, { ...DEFAULT_LOOK, fontFamily: 'monospace' })).toBe(true);
    expect(options).toMatchObject({ cursorStyle: 'block', cursorBlink: true, fontFamily: 'monospace' });
  });
});
