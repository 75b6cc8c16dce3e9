// How the page reaches the native side. In the program's window the web view provides a script
// message handler whose postMessage answers with a promise; events come back through
// window.__tarvelEmitBatch, which the backend calls with [event name, payload] pairs.

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): void;
}

interface NativeHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, NativeHandler | undefined> };
    __tarvelEmit?: (event: string, payload: unknown) => void;
    __tarvelEmitBatch?: (events: Array<[string, unknown]>) => void;
  }
}

const HANDLER_NAME = 'tarvel';

/** Transport over the native window's script message handler. */
export function nativeTransport(win: Window = window): Transport {
  const handlers = new Map<string, EventHandler[]>();
  win.__tarvelEmit = (event, payload) => {
    for (const h of handlers.get(event) ?? []) h(payload);
  };
  // The native side batches events per frame; each keeps its place in the stream.
  win.__tarvelEmitBatch = (events) => {
    for (const [event, payload] of events) win.__tarvelEmit?.(event, payload);
  };
  return {
    invoke(cmd, args) {
      const native = win.webkit?.messageHandlers?.[HANDLER_NAME];
      if (!native) return Promise.reject('backend unavailable');
      // The native side answers with a JSON text so that null and strings survive unchanged;
      // a failed command rejects with its error string as the message.
      return native.postMessage({ cmd, args }).then(
        (reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply),
        (err: unknown) => Promise.reject(err instanceof Error ? err.message : err),
      );
    },
    listen(event, handler) {
      const list = handlers.get(event) ?? [];
      list.push(handler);
      handlers.set(event, list);
    },
  };
}
