import type { Transport } from './transport';

export interface ShellMessage {
  id: string;
  type: 'data' | 'close' | 'error' | string;
  data?: string;
  error?: string;
}

export type Listener<T> = (value: T) => void;

/** The bridge's listener registry: event name to an insertion-ordered set of listeners. */
export class ListenerRegistry {
  private readonly sets = new Map<string, Set<Listener<unknown>>>();

  add<T>(event: string, listener: Listener<T>): () => void {
    let set = this.sets.get(event);
    if (!set) {
      set = new Set();
      this.sets.set(event, set);
    }
    const l = listener as Listener<unknown>;
    set.add(l);
    return () => {
      set.delete(l);
    };
  }

  emit(event: string, value: unknown): void {
    const set = this.sets.get(event);
    if (!set) return;
    for (const l of [...set]) l(value);
  }
}

export interface Api {
  connect(request: Record<string, unknown>, name: string): Promise<{ id: string }>;
  disconnect(id: string): Promise<unknown>;
  sendInput(id: string, data: string): Promise<unknown>;
  resize(id: string, cols: number, rows: number): Promise<unknown>;
  onShellMessage(listener: Listener<ShellMessage>): () => void;
}

export const SHELL_MESSAGE = 'shell-message';

/** Builds window.api over a transport and subscribes once to shell output. */
export function createApi(transport: Transport): Api {
  const listeners = new ListenerRegistry();
  transport.listen(SHELL_MESSAGE, (payload) => listeners.emit(SHELL_MESSAGE, payload));

  const call = (cmd: string, args: Record<string, unknown>) => transport.invoke(cmd, args);

  return {
    async connect(request, name) {
      const config: Record<string, unknown> = {
        id: typeof request.id === 'string' && request.id !== '' ? request.id : name,
        host: request.host,
        port: request.port,
        username: request.username,
        auth_type: request.authType,
      };
      if (request.password !== undefined) config.password = request.password;
      if (request.privateKeyPath !== undefined) config.private_key_path = request.privateKeyPath;
      if (request.passphrase !== undefined) config.passphrase = request.passphrase;
      if (request.jumpHost !== undefined) config.jumpHost = request.jumpHost;
      const id = (await call('connect', { config })) as string;
      return { id };
    },
    disconnect: (id) => call('disconnect', { id }),
    sendInput: (id, data) => call('send_input', { id, data }),
    resize: (id, cols, rows) => call('resize', { id, cols, rows }),
    onShellMessage: (listener) => listeners.add(SHELL_MESSAGE, listener),
  };
}

declare global {
  interface Window {
    api: Api;
  }
}
