import type { Terminal } from '@xterm/xterm';

// Which of xterm.js's renderers draws a terminal. The DOM renderer is built in; the WebGL renderer is
// an add-on in a chunk of its own, loaded only when chosen, and a terminal falls back to the DOM
// renderer when WebGL cannot start or its context is lost.

export type RendererName = 'dom' | 'webgl';

const OVERRIDE_KEY = 'tarvel.renderer';

/** The renderer new terminals use; localStorage "tarvel.renderer" overrides it (for benchmarks). */
export function chosenRenderer(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): RendererName {
  const wanted = storage?.getItem(OVERRIDE_KEY);
  if (wanted === 'dom' || wanted === 'webgl') return wanted;
  return DEFAULT_RENDERER;
}

const DEFAULT_RENDERER: RendererName = 'dom';

/** Puts `terminal` on `renderer`; resolves to the renderer that draws it. */
export async function applyRenderer(terminal: Terminal, renderer: RendererName): Promise<RendererName> {
  if (renderer === 'dom') return 'dom';
  try {
    const { WebglAddon } = await import('@xterm/addon-webgl');
    const webgl = new WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    terminal.loadAddon(webgl);
    return 'webgl';
  } catch (err) {
    console.debug('[TerminalView] WebGL 渲染不可用，改用 DOM 渲染：', err);
    return 'dom';
  }
}
