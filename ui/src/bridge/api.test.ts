import { describe, expect, it, vi } from 'vitest';
import { createApi, type ConnectionRequest } from './api';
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
    [{ host: 'h', port: 22, username: 'u', authType: 'password', password: '', sftpOnly: true }, 'files',
      { id: 'files', host: 'h', port: 22, username: 'u', auth_type: 'password', password: '', sftpOnly: true }],
    [{ host: 'h', port: 22, username: 'u', authType: 'password', password: '', sftpOnly: false }, 'term',
      { id: 'term', host: 'h', port: 22, username: 'u', auth_type: 'password', password: '' }],
    [{ host: 'h', port: 22, username: 'u', authType: 'key', privateKeyPath: '/k', certificatePath: '/c',
      jumpHost: { host: 'j', port: 22, username: 'ju', authType: 'key', privateKeyPath: '/jk', certificatePath: '/jc' } }, 'n',
      { id: 'n', host: 'h', port: 22, username: 'u', auth_type: 'key', private_key_path: '/k', certificate_path: '/c',
        jumpHost: { host: 'j', port: 22, username: 'ju', authType: 'key', privateKeyPath: '/jk', certificatePath: '/jc' } }],
  ] as Array<[ConnectionRequest, string, Record<string, unknown>]>)('maps the request %# to the backend record', async (request, name, config) => {
    const t = fakeTransport({ connect: (config as { id: string }).id });
    const api = createApi(t.transport);
    await expect(api.connect(request, name)).resolves.toEqual({ id: config.id });
    // The page always shows host-key questions, so it always asks for them.
    expect(t.calls).toEqual([{ cmd: 'connect', args: { config: { ...config, askHostKey: true } } }]);
  });

  it("passes on the server's refusal of the terminal with the id", async () => {
    const t = fakeTransport({ connect: { id: 'n', terminalRefused: '服务器拒绝了终端: no pty' } });
    const api = createApi(t.transport);
    await expect(api.connect({ host: 'h', port: 22, username: 'u', authType: 'key' }, 'n')).resolves.toEqual({
      id: 'n',
      terminalRefused: '服务器拒绝了终端: no pty',
    });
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

  it('holds a connection\'s output from its connect until its terminal takes it, once', async () => {
    const t = fakeTransport({ connect: 'web' });
    const api = createApi(t.transport);
    const answered = api.connect({ host: 'h', port: 22, username: 'u', authType: 'password', password: 'p' }, 'web');
    t.emit('shell-message', { id: 'web', type: 'data', data: 'banner\r\n' });
    t.emit('shell-message', { id: 'other', type: 'data', data: 'not ours' });
    await answered;
    t.emit('shell-message', { id: 'web', type: 'data', data: '$ ' });
    expect(api.takeEarlyShellOutput('web').map((m) => m.data)).toEqual(['banner\r\n', '$ ']);
    t.emit('shell-message', { id: 'web', type: 'data', data: 'later' });
    expect(api.takeEarlyShellOutput('web')).toEqual([]);
    expect(api.takeEarlyShellOutput('other')).toEqual([]);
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

describe('connection ids', () => {
  it('gives a second connection under the same name an id of its own until the first is closed', async () => {
    const t = fakeTransport();
    t.transport.invoke = (cmd, args) => {
      t.calls.push({ cmd, args });
      return Promise.resolve(cmd === 'connect' ? (args.config as { id: string }).id : null);
    };
    const api = createApi(t.transport);
    const request: ConnectionRequest = { host: 'h', port: 22, username: 'u', authType: 'password', password: '' };
    expect(await api.connect(request, 'web')).toEqual({ id: 'web' });
    expect(await api.connect(request, 'web')).toEqual({ id: 'web (2)' });
    await api.disconnect('web');
    expect(await api.connect(request, 'web')).toEqual({ id: 'web' });
  });
});

describe('tunnels', () => {
  it.each([
    [{ type: 'local', listenHost: '127.0.0.1', listenPort: 8080, targetHost: 'db', targetPort: 5432 },
      { cmd: 'create_tunnel', args: { connId: 'c', tunnelType: 'local', listenHost: '127.0.0.1', listenPort: 8080, targetHost: 'db', targetPort: 5432 } }],
    [{ type: 'remote', listenHost: '0.0.0.0', listenPort: 9000, targetHost: '', targetPort: 0 },
      { cmd: 'create_remote_tunnel', args: { connId: 'c', remoteHost: '0.0.0.0', remotePort: 9000, localHost: 'localhost', localPort: 8080 } }],
    [{ type: 'remote', listenHost: 'h', listenPort: 1, targetHost: 'svc', targetPort: 81 },
      { cmd: 'create_remote_tunnel', args: { connId: 'c', remoteHost: 'h', remotePort: 1, localHost: 'svc', localPort: 81 } }],
    [{ type: 'dynamic', listenHost: '127.0.0.1', listenPort: 1080, targetHost: 'x', targetPort: 1 },
      { cmd: 'create_socks_tunnel', args: { connId: 'c', listenHost: '127.0.0.1', listenPort: 1080 } }],
  ])('creates %j with the matching command', async (request, call) => {
    const t = fakeTransport();
    await createApi(t.transport).createTunnel('c', request);
    expect(t.calls).toEqual([call]);
  });

  it('lists records as running tunnels and closes by tunnel id alone', async () => {
    const t = fakeTransport({
      list_tunnels: [{ id: 't1', conn_id: 'c', tunnel_type: 'dynamic', listen_host: '127.0.0.1', listen_port: 1080, target_host: null, target_port: null }],
    });
    const api = createApi(t.transport);
    expect(await api.listTunnels('c')).toEqual([
      { id: 't1', type: 'dynamic', listenHost: '127.0.0.1', listenPort: 1080, targetHost: null, targetPort: null, status: 'running' },
    ]);
    await api.closeTunnel('c', 't1');
    expect(t.calls[1]).toEqual({ cmd: 'close_tunnel', args: { tunnelId: 't1' } });
  });
});

describe('tunnel states, quick commands, batch sending and saved forwards', () => {
  it('passes the backend status of each tunnel through', async () => {
    const t = fakeTransport({
      list_tunnels: [{ id: 't1', conn_id: 'c', tunnel_type: 'local', listen_host: 'h', listen_port: 1, target_host: 'x', target_port: 2, status: 'connection-lost' }],
    });
    expect((await createApi(t.transport).listTunnels('c'))[0].status).toBe('connection-lost');
  });

  it('passes the server\'s reason for a refused forward through', async () => {
    const t = fakeTransport({
      list_tunnels: [{ id: 't1', conn_id: 'c', tunnel_type: 'local', listen_host: 'h', listen_port: 1, target_host: 'x', target_port: 2, status: 'server-refused', reason: 'Channel open failure (administratively prohibited): open failed' }],
    });
    const [tunnel] = await createApi(t.transport).listTunnels('c');
    expect([tunnel.status, tunnel.reason]).toEqual(['server-refused', 'Channel open failure (administratively prohibited): open failed']);
  });

  it('sends the argument objects of the quick-command and saved-forward commands', async () => {
    const t = fakeTransport();
    const api = createApi(t.transport);
    await api.listQuickCommands();
    await api.saveQuickCommand({ name: 'n', command: 'ls ' });
    await api.deleteQuickCommand('q1');
    await api.saveSessionForwards('s1', [{ type: 'dynamic', listenHost: '127.0.0.1', listenPort: 1080 }]);
    expect(t.calls).toEqual([
      { cmd: 'list_quick_commands', args: {} },
      { cmd: 'save_quick_command', args: { command: { name: 'n', command: 'ls ' } } },
      { cmd: 'delete_quick_command', args: { id: 'q1' } },
      { cmd: 'save_session_forwards', args: { id: 's1', forwards: [{ type: 'dynamic', listenHost: '127.0.0.1', listenPort: 1080 }] } },
    ]);
  });

  it('names each batch result after its connection, in the order given, and ends the command with a line feed', async () => {
    const t = fakeTransport();
    t.transport.invoke = (cmd, args) => {
      t.calls.push({ cmd, args });
      if (cmd === 'connect') return Promise.resolve((args.config as { id: string }).id);
      return Promise.resolve([
        { connId: 'web (2)', success: true },
        { connId: 'web', success: false, error: '发送数据失败: x' },
        { connId: 'gone', success: false, error: '连接不存在' },
      ]);
    };
    const api = createApi(t.transport);
    const request: ConnectionRequest = { host: 'h', port: 22, username: 'u', authType: 'password', password: '' };
    await api.connect(request, 'web');
    await api.connect(request, 'web');
    expect(await api.batchSend(['web (2)', 'web', 'gone'], 'uptime\n')).toEqual([
      { success: true, connName: 'web', connId: 'web (2)' },
      { success: false, connName: 'web', connId: 'web', error: '发送数据失败: x' },
      { success: false, connName: 'gone', connId: 'gone', error: '连接不存在' },
    ]);
    expect(t.calls[2]).toEqual({ cmd: 'batch_send', args: { connIds: ['web (2)', 'web', 'gone'], data: 'uptime\n' } });
    // A command typed without a final Enter gets one; one that has it is sent unchanged.
    for (const [typed, sent] of [['uptime', 'uptime\n'], ['a\nb', 'a\nb\n'], ['ls\n\n', 'ls\n\n']]) {
      await api.batchSend(['web'], typed);
      expect(t.calls.at(-1)).toEqual({ cmd: 'batch_send', args: { connIds: ['web'], data: sent } });
    }
  });
});
