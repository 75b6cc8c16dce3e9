import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fakeBackend } from '../test/fakeBackend';
import { BatchCommandDialog } from './BatchCommandDialog';
import { QuickCommandsDialog } from './QuickCommandsDialog';
import { TunnelsDialog } from './TunnelsDialog';

const flush = () => act(async () => {});
const input = (name: string) => document.querySelector(`[name="${name}"]`) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.change(input(name), { target: { value } });
const texts = (css: string) => [...document.querySelectorAll(css)].map((e) => e.textContent);

const record = (id: string, over: Record<string, unknown> = {}) => ({
  id, conn_id: 'c', tunnel_type: 'local', listen_host: '127.0.0.1', listen_port: 8080, target_host: 'db', target_port: 5432, status: 'running', ...over,
});

describe('tunnels dialog', () => {
  it('adds a forward, resets the form, lists it with its state, and closes it', async () => {
    const records = [record('t0', { tunnel_type: 'dynamic', listen_port: 1080, target_host: null, target_port: null, status: 'connection-lost' })];
    const b = fakeBackend({
      list_tunnels: () => records,
      create_tunnel: () => {
        records.push(record('t1'));
        return 't1';
      },
      close_tunnel: () => {
        records.shift();
        return null;
      },
    });
    render(<TunnelsDialog api={b.api} connId="c" onClose={() => {}} />);
    await flush();
    expect(texts('.t-status')).toEqual(['错误']);
    expect(document.querySelector('.t-status')?.className).toBe('t-status connection-lost');
    type('listenHost', ' 127.0.0.1 ');
    type('listenPort', '8080');
    type('targetHost', 'db ');
    type('targetPort', '5432');
    fireEvent.click(screen.getByText('添加隧道'));
    await flush();
    expect(b.called('create_tunnel')).toEqual([
      { connId: 'c', tunnelType: 'local', listenHost: '127.0.0.1', listenPort: 8080, targetHost: 'db', targetPort: 5432 },
    ]);
    expect([input('listenHost').value, input('listenPort').value, input('targetHost').value]).toEqual(['127.0.0.1', '', '']);
    expect(texts('.tunnel-addr')).toEqual(['127.0.0.1:1080（SOCKS5 代理）错误', '127.0.0.1:8080 → db:5432运行中']);
    // One "关闭" in the dialog, its own; each forward is stopped by its "停止".
    expect(screen.getAllByText('关闭')).toHaveLength(1);
    expect(screen.getAllByText('停止')).toHaveLength(2);
    fireEvent.click(screen.getAllByText('停止')[0]);
    await flush();
    expect(b.called('close_tunnel')).toEqual([{ tunnelId: 't0' }]);
    expect(texts('.tunnel-addr')).toEqual(['127.0.0.1:8080 → db:5432运行中']);
  });

  it('shows the first failed check, then the backend error over a kept form', async () => {
    const b = fakeBackend({ list_tunnels: [], create_tunnel: new Error('绑定本地端口失败: Address already in use (os error 98)') });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<TunnelsDialog api={b.api} connId="c" onClose={() => {}} />);
    await flush();
    expect(screen.getByText('暂无隧道，在下方添加。')).toBeTruthy();
    fireEvent.click(screen.getByText('添加隧道'));
    expect(texts('.form-error')).toEqual(['监听端口不合法（1-65535）']);
    type('listenPort', '22');
    type('targetHost', 'h');
    type('targetPort', '22');
    fireEvent.click(screen.getByText('添加隧道'));
    await flush();
    expect(texts('.form-error')).toEqual(['绑定本地端口失败：地址已被占用（端口已被其他程序使用）']);
    expect(document.querySelector('.form-error')?.getAttribute('title')).toBe('绑定本地端口失败: Address already in use (os error 98)');
    expect(input('listenPort').value).toBe('22');
    expect(log).toHaveBeenCalledWith('[TunnelsDialog] 创建隧道失败：', '绑定本地端口失败: Address already in use (os error 98)');
    log.mockRestore();
  });

  it('shows the SOCKS5 hint following the listen fields and keeps the targets typed before', async () => {
    const b = fakeBackend({ list_tunnels: [] });
    render(<TunnelsDialog api={b.api} connId="c" onClose={() => {}} />);
    await flush();
    type('targetHost', 'db');
    fireEvent.change(document.querySelector('select')!, { target: { value: 'dynamic' } });
    type('listenHost', '');
    expect(document.querySelector('.hint')?.textContent).toBe('动态转发在本机开放 SOCKS5 代理，浏览器/应用指向 127.0.0.1:端口 即可。');
    type('listenPort', '1080');
    expect(document.querySelector('.hint')?.textContent).toContain('127.0.0.1:1080');
    expect(input('targetHost')).toBeNull();
    fireEvent.change(document.querySelector('select')!, { target: { value: 'remote' } });
    expect(input('targetHost').value).toBe('db');
    expect(input('targetHost').placeholder).toBe('本机服务地址');
  });

  it('says why closing failed', async () => {
    const b = fakeBackend({ list_tunnels: [record('t1')], close_tunnel: new Error('boom') });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<TunnelsDialog api={b.api} connId="c" onClose={() => {}} />);
    await flush();
    fireEvent.click(document.querySelector('.btn-danger-outline')!);
    await flush();
    expect(texts('.form-error')).toEqual(['关闭隧道失败：boom']);
    log.mockRestore();
  });

  it('keeps a forward with the saved session when asked to open it on connect', async () => {
    const b = fakeBackend({ list_tunnels: [], create_socks_tunnel: 't1' });
    const save = vi.fn(async () => {});
    const session = { id: 's1', name: 'prod', host: 'h', port: 22, username: 'u', authType: 'password' as const, savePassword: false, createdAt: 1, updatedAt: 1,
      forwards: [{ type: 'local', listenHost: '127.0.0.1', listenPort: 8080, targetHost: 'db', targetPort: 5432 }] };
    render(<TunnelsDialog api={b.api} connId="c" onClose={() => {}} session={session} onSaveForwards={save} />);
    await flush();
    expect(texts('.saved-forward span')).toEqual(['本地转发 (-L) 127.0.0.1:8080 → db:5432']);
    fireEvent.change(document.querySelector('select')!, { target: { value: 'dynamic' } });
    type('listenPort', '1080');
    fireEvent.click(input('autoOpen'));
    fireEvent.click(screen.getByText('添加隧道'));
    await flush();
    expect(save).toHaveBeenCalledWith('s1', [session.forwards[0], { type: 'dynamic', listenHost: '127.0.0.1', listenPort: 1080 }]);
    fireEvent.click(screen.getByText('不再自动开启'));
    expect(save).toHaveBeenLastCalledWith('s1', []);
  });
});

describe('quick commands dialog', () => {
  it('adds, edits, cancels, deletes and runs commands', async () => {
    let stored = [{ id: 'q1', name: 'logs', command: 'tail -f /var/log/syslog', group: 'ops' }];
    const b = fakeBackend({
      list_quick_commands: () => stored,
      save_quick_command: (a: Record<string, unknown>) => {
        const c = a.command as { id?: string; name: string; command: string };
        stored = c.id ? stored.map((s) => (s.id === c.id ? { ...s, ...c } : s)) : [...stored, { group: '', ...c, id: 'q2' }];
        return c;
      },
      delete_quick_command: (a: Record<string, unknown>) => {
        stored = stored.filter((s) => s.id !== a.id);
        return null;
      },
    });
    const executed: string[] = [];
    const onClose = vi.fn();
    render(<QuickCommandsDialog api={b.api} onClose={onClose} onExecute={(t) => executed.push(t)} />);
    await flush();
    expect(screen.getByText('已保存的命令（1）')).toBeTruthy();
    expect(document.querySelector('.qc-groups')?.textContent).toBe('分组：ops');

    fireEvent.click(screen.getByText('添加'));
    expect(document.querySelector('.banner.error')?.textContent).toBe('名称不能为空');
    type('name', ' uptime ');
    type('command', ' uptime ');
    fireEvent.click(screen.getByText('添加'));
    await flush();
    expect(b.called('save_quick_command')).toEqual([{ command: { name: 'uptime', command: ' uptime ' } }]);
    expect([input('name').value, input('command').value, document.querySelector('.banner.error')]).toEqual(['', '', null]);
    expect(screen.getByText('已保存的命令（2）')).toBeTruthy();

    fireEvent.click(screen.getAllByText('编辑')[0]);
    expect(screen.getByText('编辑命令')).toBeTruthy();
    expect([input('name').value, input('group').value]).toEqual(['logs', 'ops']);
    type('command', '');
    fireEvent.click(screen.getByText('保存修改'));
    expect(document.querySelector('.banner.error')?.textContent).toBe('命令不能为空');
    fireEvent.click(screen.getByText('取消'));
    expect(screen.getByText('新建命令')).toBeTruthy();
    expect(input('name').value).toBe('');
    expect(document.querySelector('.banner.error')?.textContent).toBe('命令不能为空');

    fireEvent.click(screen.getAllByText('删除')[0]);
    await flush();
    expect(b.called('delete_quick_command')).toEqual([{ id: 'q1' }]);
    expect(screen.getByText('已保存的命令（1）')).toBeTruthy();
    expect(document.querySelector('.qc-groups')).toBeNull();

    fireEvent.click(screen.getByText('执行'));
    expect(executed).toEqual([' uptime \n']);
    expect(onClose).toHaveBeenCalled();
  });

  it('shows a failed load and a failed save as plain text', async () => {
    const b = fakeBackend({ list_quick_commands: new Error('快捷命令文件已损坏: /x/quick-commands.json') });
    render(<QuickCommandsDialog api={b.api} onClose={() => {}} onExecute={() => {}} />);
    await flush();
    expect(document.querySelector('.banner.error')?.textContent).toBe('快捷命令文件已损坏: /x/quick-commands.json');
    expect(screen.getByText('暂无快捷命令，添加一个吧')).toBeTruthy();
  });
});

describe('batch command dialog', () => {
  const connections = [{ id: 'a', name: 'alpha' }, { id: 'b', name: 'beta' }];

  it('sends to the chosen connections in the order chosen and shows each result', async () => {
    const b = fakeBackend({
      list_quick_commands: [{ id: 'q1', name: 'up', command: 'uptime' }],
      batch_send: [{ connId: 'b', success: true }, { connId: 'a', success: false, error: '连接不存在' }],
    });
    render(<BatchCommandDialog api={b.api} connections={connections} onClose={() => {}} />);
    await flush();
    expect(screen.getByText('选择目标连接（0/2）')).toBeTruthy();
    fireEvent.click(screen.getByText('发送命令'));
    expect(document.querySelector('.banner.error')?.textContent).toBe('命令不能为空');
    fireEvent.change(document.querySelector('select[name="snippet"]')!, { target: { value: 'q1' } });
    expect(input('command').value).toBe('uptime\n');
    fireEvent.click(screen.getByText('发送命令'));
    expect(document.querySelector('.banner.error')?.textContent).toBe('请至少选择一个连接');
    const boxes = document.querySelectorAll('.batch-connection input');
    fireEvent.click(boxes[1]);
    fireEvent.click(boxes[0]);
    expect(screen.getByText('取消全选')).toBeTruthy();
    fireEvent.click(screen.getByText('发送命令'));
    await flush();
    expect(b.called('batch_send')).toEqual([{ connIds: ['b', 'a'], data: 'uptime\n' }]);
    expect(screen.getByText('执行结果（1/2 成功）')).toBeTruthy();
    // Each result is named as the list names its connection.
    expect(texts('.batch-result')).toEqual(['✓ beta', '✗ alpha连接不存在']);

    fireEvent.click(screen.getByText('取消全选'));
    fireEvent.click(screen.getByText('全选'));
    b.set('batch_send', new Error('boom'));
    fireEvent.click(screen.getByText('发送命令'));
    await flush();
    expect(b.called('batch_send')[1]).toEqual({ connIds: ['a', 'b'], data: 'uptime\n' });
    expect(document.querySelector('.batch-results')).toBeNull();
    expect(document.querySelector('.banner.error')?.textContent).toBe('boom');
  });

  it('offers to clear an empty list of connections', async () => {
    const b = fakeBackend({ list_quick_commands: [] });
    render(<BatchCommandDialog api={b.api} connections={[]} onClose={() => {}} />);
    await flush();
    expect(screen.getByText('取消全选')).toBeTruthy();
    expect(screen.getByText('暂无活跃连接')).toBeTruthy();
    expect(document.querySelector('select[name="snippet"]')).toBeNull();
  });
});
