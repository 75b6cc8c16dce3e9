import { describe, expect, it, vi } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import { applyRenderer, chosenRenderer } from './terminalRenderer';

describe('terminal renderer', () => {
  it('is the DOM renderer unless the benchmark override names another', () => {
    const storage = (v: string | null) => ({ getItem: () => v });
    expect(chosenRenderer(storage(null))).toBe('dom');
    expect(chosenRenderer(storage('webgl'))).toBe('webgl');
    expect(chosenRenderer(storage('canvas'))).toBe('dom');
  });

  it('keeps the DOM renderer when WebGL cannot start', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const terminal = {
      loadAddon: () => {
        throw new Error('no WebGL context');
      },
    } as unknown as Terminal;
    expect(await applyRenderer(terminal, 'webgl')).toBe('dom');
    expect(debug).toHaveBeenCalled();
    debug.mockRestore();
  });
});
