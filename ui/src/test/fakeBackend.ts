import { createApi, ListenerRegistry, SHORTCUT } from '../bridge/api';
import type { EventHandler, Transport } from '../bridge/transport';

type Handler = (args: Record<string, unknown>) => unknown;

/** A command bridge that answers from a table of handlers and records every call. */
export function fakeBackend(handlers: Record<string, Handler | unknown> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const events = new Map<string, EventHandler>();
  const table: Record<string, Handler | unknown> = {
    list_sessions: [],
    sftp_home: '/',
    get_update_status: { status: 'idle', info: null, progress: 0 },
    get_settings: { theme: 'dark', fontSize: 13, fontFamily: 'monospace', scrollback: 5000, keepaliveInterval: 0, autoCheckUpdates: true, compression: false, cursorStyle: 'block', cursorBlink: true },
    ...handlers,
  };
  const transport: Transport = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const h = table[cmd];
      try {
        const r = typeof h === 'function' ? (h as Handler)(args) : h;
        return r instanceof Error ? Promise.reject(r.message) : Promise.resolve(r ?? null);
      } catch (err) {
        return Promise.reject(err instanceof Error ? err.message : err);
      }
    },
    listen(event, handler) {
      events.set(event, handler);
    },
  };
  const registry = new ListenerRegistry();
  const api = createApi(transport, registry);
  return {
    api,
    calls,
    set: (cmd: string, h: Handler | unknown) => {
      table[cmd] = h;
    },
    emit: (event: string, payload: unknown) => events.get(event)?.(payload),
    shortcut: (name: string) => registry.emit(SHORTCUT, name),
    called: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

