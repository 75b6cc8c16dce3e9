// The toolbar's dialogs inside the application shell: which connection they act on, quick commands
// typed into the active tab, and the forwards of a saved session opened when it connects.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { vi } from 'vitest';
import { App } from './App';
import { fakeBackend } from '../test/fakeBackend';
import { preloadViews } from './lazyView';

vi.mock('@xterm/xterm', async () => ({ Terminal: (await import('../test/fakeTerminal')).FakeTerminal }));
vi.mock('@xterm/addon-fit', async () => ({ FitAddon: (await import('../test/fakeTerminal')).FakeFit }));

const flush = () => act(async () => {});

const session = {
  id: 's1', name: 'prod', host: 'h', port: 22, username: 'u', authType: 'key', privateKeyPath: '/k', savePassword: false,
  createdAt: 1, updatedAt: 1,
  forwards: [
    { type: 'local', listenHost: '127.0.0.1', listenPort: 8080, targetHost: 'db', targetPort: 5432 },
    { type: 'dynamic', listenHost: '127.0.0.1', listenPort: 1080 },
  ],
};

// The shell's views load on first use; here they are loaded before the first render.
beforeAll(() => preloadViews());

describe('toolbar dialogs in the shell', () => {
  it('opens a saved session’s forwards after its shell is up and reports the one that failed', async () => {
    const b = fakeBackend({
      list_sessions: [session],
      connect: 'prod',
      create_tunnel: 't1',
      create_socks_tunnel: new Error('绑定本地端口失败: Address already in use (os error 98)'),
      list_tunnels: [],
    });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    expect(b.calls.map((c) => c.cmd).filter((c) => c.startsWith('c'))).toEqual(['connect', 'create_tunnel', 'create_socks_tunnel']);
    expect(b.called('create_tunnel')[0]).toMatchObject({ connId: 'prod', listenPort: 8080, targetHost: 'db' });
    expect(document.querySelector('.banner.error')?.textContent).toBe(
      '自动开启转发失败：动态转发 (-D SOCKS5) 127.0.0.1:1080（SOCKS5 代理）：绑定本地端口失败：地址已被占用（端口已被其他程序使用）',
    );
    expect(document.querySelector('.tab.active')?.textContent).toContain('prod');

    fireEvent.click(screen.getByText('隧道'));
    await flush();
    expect(b.called('list_tunnels')).toEqual([{ connId: 'prod' }]);
    expect(document.querySelector('.auto-open')?.textContent).toBe('连接时自动开启（保存到会话「prod」）');
  });

  it('types a quick command into the active tab, and batch-sends to the tabs chosen', async () => {
    let n = 0;
    const b = fakeBackend({
      connect: (a: Record<string, unknown>) => (a.config as { id: string }).id,
      list_quick_commands: [{ id: 'q1', name: 'up', command: 'uptime' }],
      batch_send: (a: Record<string, unknown>) => (a.connIds as string[]).map((connId) => ({ connId, success: true })),
    });
    render(<App api={b.api} />);
    await flush();
    for (const host of ['h1', 'h2']) {
      fireEvent.click(screen.getByText('＋ 新建连接'));
      fireEvent.change(document.querySelector('.connect-dialog input[name="host"]')!, { target: { value: host } });
      fireEvent.change(document.querySelector('.connect-dialog input[name="password"]')!, { target: { value: `p${++n}` } });
      fireEvent.submit(document.querySelector('.connect-dialog')!);
      await flush();
    }
    fireEvent.click(screen.getByText('快捷命令'));
    await flush();
    fireEvent.click(screen.getByText('执行'));
    await flush();
    expect(b.called('send_input')).toEqual([{ id: 'root@h2', data: 'uptime\n' }]);
    expect(document.querySelector('.quick-commands-dialog')).toBeNull();

    fireEvent.click(screen.getByText('批量命令'));
    await flush();
    fireEvent.click(screen.getByText('全选'));
    fireEvent.change(document.querySelector('.batch-dialog textarea')!, { target: { value: 'echo hi\n' } });
    fireEvent.click(screen.getByText('发送命令'));
    await flush();
    expect(b.called('batch_send')).toEqual([{ connIds: ['root@h1', 'root@h2'], data: 'echo hi\n' }]);
    expect(screen.getByText('执行结果（2/2 成功）')).toBeTruthy();
    expect([...document.querySelectorAll('.batch-result-name')].map((e) => e.textContent)).toEqual(['✓ root@h1', '✓ root@h2']);
  });
});
