import { describe, expect, it, vi } from 'vitest';
import { createApi } from './api';
import type { EventHandler, Transport } from './transport';

function fakeTransport(results: Record<string, unknown> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const handlers = new Map<string, EventHandler>();
  const transport: Transport = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const r = results[cmd];
      return r instanceof Error ? Promise.reject(r.message) : Promise.resolve(r ?? null);
    },
    listen(event, handler) {
      handlers.set(event, handler);
    },
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.(payload);
  return { transport, calls, emit };
}

describe('connect', () => {
  it.each([
    [{ host: 'h', port: 22, username: 'u', authType: 'password', password: 'pw' }, 'web',
      { id: 'web', host: 'h', port: 22, username: 'u', auth_type: 'password', password: 'pw' }],
    [{ id: 'x1', host: 'h', port: 2222, username: 'u', authType: 'key', privateKeyPath: '/k', passphrase: 'p' }, 'web',
      { id: 'x1', host: 'h', port: 2222, username: 'u', auth_type: 'key', private_key_path: '/k', passphrase: 'p' }],
    [{ id: '', host: 'h', port: 22, username: 'u', authType: 'key', privateKeyPath: '/k', jumpHost: { host: 'j' } }, 'n',
      { id: 'n', host: 'h', port: 22, username: 'u', auth_type: 'key', private_key_path: '/k', jumpHost: { host: 'j' } }],
  ])('maps the request %# to the backend record', async (request, name, config) => {
    const t = fakeTransport({ connect: (config as { id: string }).id });
    const api = createApi(t.transport);
    await expect(api.connect(request, name)).resolves.toEqual({ id: config.id });
    expect(t.calls).toEqual([{ cmd: 'connect', args: { config } }]);
  });

  it('rejects with the backend text unchanged', async () => {
    const t = fakeTransport({ connect: new Error('SSH 握手失败: [Session(-13)] boom') });
    const api = createApi(t.transport);
    await expect(api.connect({ host: 'h', port: 22, username: 'u', authType: 'key' }, 'n')).rejects.toBe(
      'SSH 握手失败: [Session(-13)] boom',
    );
  });
});

describe('shell-message fan-out', () => {
  it('drops messages before any listener, calls each listener once, and removal is idempotent', () => {
    const t = fakeTransport();
    const api = createApi(t.transport);
    t.emit('shell-message', { id: 'a', type: 'data', data: 'early' });
    const seen: string[] = [];
    const first = vi.fn((m: { data?: string }) => seen.push(`1:${m.data}`));
    const second = (m: { data?: string }) => seen.push(`2:${m.data}`);
    const off1 = api.onShellMessage(first);
    api.onShellMessage(first);
    api.onShellMessage(second);
    t.emit('shell-message', { id: 'a', type: 'data', data: 'x' });
    off1();
    off1();
    t.emit('shell-message', { id: 'b', type: 'data', data: 'y' });
    expect(seen).toEqual(['1:x', '2:x', '2:y']);
  });
});

describe('terminal commands', () => {
  it('sends the argument objects the backend expects', async () => {
    const t = fakeTransport();
    const api = createApi(t.transport);
    await api.sendInput('c', 'ls\r');
    await api.resize('c', 120, 40);
    await api.disconnect('c');
    expect(t.calls).toEqual([
      { cmd: 'send_input', args: { id: 'c', data: 'ls\r' } },
      { cmd: 'resize', args: { id: 'c', cols: 120, rows: 40 } },
      { cmd: 'disconnect', args: { id: 'c' } },
    ]);
  });
});
