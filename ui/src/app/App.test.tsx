import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { preloadViews } from './lazyView';
import { applyTheme } from './theme';
import { nextTabId } from './useTabs';
import { fakeBackend } from '../test/fakeBackend';
import { terminals } from '../test/fakeTerminal';

vi.mock('@xterm/xterm', async () => ({ Terminal: (await import('../test/fakeTerminal')).FakeTerminal }));
vi.mock('@xterm/addon-fit', async () => ({ FitAddon: (await import('../test/fakeTerminal')).FakeFit }));
vi.mock('@xterm/addon-search', async () => ({ SearchAddon: (await import('../test/fakeTerminal')).FakeSearch }));

// Views whose code loads lazily are in once the first flush is over.
const flush = () => act(async () => void (await preloadViews()));

function fillAndSubmit(fields: Record<string, string>, saveTitle?: string) {
  fireEvent.click(screen.getByText('＋ 新建连接'));
  for (const [name, value] of Object.entries(fields)) {
    const input = document.querySelector(`.connect-dialog input[name="${name}"]`) as HTMLInputElement;
    fireEvent.change(input, { target: { value } });
  }
  if (saveTitle) fireEvent.click(screen.getByText(saveTitle));
  fireEvent.submit(document.querySelector('.connect-dialog')!);
}

beforeEach(() => {
  terminals.length = 0;
});
afterEach(() => vi.useRealTimers());

describe('application shell', () => {
  it('shows the welcome text with no tabs open', async () => {
    render(<App api={fakeBackend().api} />);
    await flush();
    expect(document.querySelector('.welcome')?.textContent).toContain('左侧「新建连接」或单击已保存会话开始');
    expect(document.querySelector('.toolbar')).toBeNull();
  });

  it('connects, saves without the password stored and closes the dialog', async () => {
    const b = fakeBackend({ connect: (a: Record<string, unknown>) => (a.config as { id: string }).id });
    render(<App api={b.api} />);
    await flush();
    fillAndSubmit({ host: ' example.org ', password: 'pw' }, '保存连接，每次手动输密码');
    await flush();
    expect(b.called('connect')[0].config).toMatchObject({ id: 'root@example.org', host: 'example.org', password: 'pw' });
    const [saved] = b.called('save_session');
    expect(saved.session).toMatchObject({ name: 'root@example.org', savePassword: false, password: 'pw' });
    expect(document.querySelector('.connect-dialog')).toBeNull();
    expect(document.querySelector('.tab.active')?.textContent).toContain('root@example.org');
    expect(terminals[0].options).toMatchObject({ fontSize: 13, fontFamily: 'monospace', scrollback: 5000 });
  });

  it('keeps the new tab when only saving fails, shows the save error, and leaves no dialog to connect twice', async () => {
    const b = fakeBackend({ connect: 'c1', save_session: new Error('保存会话失败: disk full') });
    render(<App api={b.api} />);
    await flush();
    fillAndSubmit({ host: 'h', password: 'pw' }, '保存连接和密码，一键连接');
    await flush();
    expect(b.called('save_session')[0].session).toMatchObject({ savePassword: true });
    expect(document.querySelectorAll('.tab')).toHaveLength(1);
    expect(document.querySelector('.banner')?.textContent).toBe('连接失败：保存会话失败：disk full');
    expect(document.querySelector('.connect-dialog')).toBeNull();
    expect(b.called('connect')).toHaveLength(1);
  });

  it('connects from a saved session with its stored passwords', async () => {
    const session = { id: 's1', name: 'prod', host: 'h', port: 22, username: 'u', authType: 'password', savePassword: true,
      createdAt: 1, updatedAt: 1, jumpHost: { host: 'j', port: 22, username: 'ju', authType: 'password' } };
    const b = fakeBackend({ list_sessions: [session], get_session_password: 'pw', get_jump_password: 'jpw', connect: 'prod' });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    expect(b.called('connect')[0].config).toEqual({ id: 'prod', host: 'h', port: 22, username: 'u', auth_type: 'password',
      password: 'pw', jumpHost: { host: 'j', port: 22, username: 'ju', authType: 'password', password: 'jpw' }, askHostKey: true });
    expect(document.querySelector('.tab')?.textContent).toContain('prod');
  });

  it('closing the active tab leaves none active and hides the toolbar; next-tab wraps', async () => {
    let n = 0;
    const b = fakeBackend({ connect: () => `c${++n}` });
    render(<App api={b.api} />);
    await flush();
    for (let i = 0; i < 3; i += 1) {
      fillAndSubmit({ host: `h${i}`, password: 'p' });
      await flush();
    }
    const active = () => document.querySelector('.tab.active .tab-name')?.textContent;
    expect(active()).toBe('root@h2');
    act(() => b.shortcut('shortcut:next-tab'));
    expect(active()).toBe('root@h0');
    fireEvent.click(screen.getAllByTitle('关闭')[0]);
    expect(b.called('disconnect')).toEqual([{ id: 'c1' }]);
    expect(document.querySelector('.tab.active')).toBeNull();
    expect(document.querySelector('.toolbar')).toBeNull();
    act(() => b.shortcut('shortcut:next-tab'));
    expect(active()).toBe('root@h1');
    // The shell's end marks the tab closed.
    act(() => b.emit('shell-message', { id: 'c2', type: 'close' }));
    expect(document.querySelector('.tab.active .st-dot')?.className).toBe('st-dot st-closed');
  });

  it('shows an import notice for 4000 ms from its own appearance', async () => {
    vi.useFakeTimers();
    const b = fakeBackend({ import_openssh_config: { imported: 0, skipped: 0 } });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('⇩ 导入 OpenSSH config'));
    await flush();
    expect(document.querySelector('.banner.ok')?.textContent).toBe('未发现可导入的会话（请检查 ~/.ssh/config）');
    act(() => vi.advanceTimersByTime(3000));
    b.set('import_openssh_config', { imported: 2, skipped: 0 });
    fireEvent.click(screen.getByText('⇩ 导入 OpenSSH config'));
    await flush();
    expect(document.querySelector('.banner.ok')?.textContent).toBe('已从 ~/.ssh/config 导入 2 个会话');
    act(() => vi.advanceTimersByTime(3999));
    expect(document.querySelector('.banner.ok')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(document.querySelector('.banner.ok')).toBeNull();
  });

  it('checks the form before connecting and shows the first problem', async () => {
    const b = fakeBackend();
    render(<App api={b.api} />);
    await flush();
    fillAndSubmit({ host: '   ', port: '' });
    await flush();
    expect(document.querySelector('.form-error')?.textContent).toBe('主机地址不能为空');
    expect(b.called('connect')).toEqual([]);
  });
});

describe('SFTP panel in the shell', () => {
  it('opens for the active tab, starts again at "/" for another tab, and closes with its tab', async () => {
    let n = 0;
    const b = fakeBackend({ connect: () => `c${++n}`, sftp_list_entries: [] });
    render(<App api={b.api} />);
    await flush();
    fillAndSubmit({ host: 'h1', password: 'p' });
    await flush();
    fillAndSubmit({ host: 'h2', password: 'p' });
    await flush();
    fireEvent.click(screen.getByText('SFTP'));
    await flush();
    expect(screen.getByText('SFTP', { selector: 'button' }).className).toBe('tool-btn on');
    expect(b.called('sftp_list_entries')).toEqual([{ connId: 'c2', path: '/' }]);
    fireEvent.change(document.querySelector('.sftp-path')!, { target: { value: '/tmp' } });
    fireEvent.click(screen.getByText('root@h1'));
    await flush();
    expect(b.called('sftp_list_entries').at(-1)).toEqual({ connId: 'c1', path: '/' });
    expect((document.querySelector('.sftp-path') as HTMLInputElement).value).toBe('/');
    fireEvent.click(screen.getByTitle('关闭面板'));
    expect(document.querySelector('.sftp-panel')).toBeNull();
    act(() => b.shortcut('shortcut:toggle-sftp'));
    await flush();
    expect(document.querySelector('.sftp-panel')).not.toBeNull();
    fireEvent.click(document.querySelector('.tab.active [title="关闭"]')!);
    act(() => b.shortcut('shortcut:next-tab'));
    await flush();
    expect(document.querySelector('.sftp-panel')).toBeNull();
  });
});

describe('connections without a terminal', () => {
  it('opens a "仅 SFTP" connection as the SFTP panel filling its tab, and saves the choice', async () => {
    const b = fakeBackend({ connect: 'c1', sftp_list_entries: [{ name: 'notes.txt', isDirectory: false, size: 5, mtime: 0 }] });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('＋ 新建连接'));
    fireEvent.click(screen.getByText('仅 SFTP（不打开终端）'));
    fillAndSubmit({ host: 'files.example', password: 'p' }, '保存连接，每次手动输密码');
    await flush();
    expect(b.called('connect')[0].config).toMatchObject({ host: 'files.example', sftpOnly: true });
    expect(b.called('save_session')[0].session).toMatchObject({ sftpOnly: true });
    expect(terminals).toHaveLength(0);
    const panel = document.querySelector('.terminal-pane.active .sftp-panel.filling');
    expect(panel?.textContent).toContain('notes.txt');
    expect(b.called('sftp_list_entries')).toEqual([{ connId: 'c1', path: '/' }]);
    // No side panel and no typed commands for it; its forwards are there.
    const tools = [...document.querySelectorAll('.toolbar .tool-btn')].map((e) => e.textContent);
    expect(tools).toEqual(['隧道', '批量命令', '设置']);
    act(() => b.shortcut('shortcut:toggle-sftp'));
    await flush();
    expect(document.querySelectorAll('.sftp-panel')).toHaveLength(1);
    expect(screen.queryByTitle('关闭面板')).toBeNull();
  });

  it('connects a saved "仅 SFTP" session without a terminal', async () => {
    const session = { id: 's1', name: 'files', host: 'h', port: 22, username: 'u', authType: 'key', privateKeyPath: '/k',
      savePassword: false, createdAt: 1, updatedAt: 1, sftpOnly: true };
    const b = fakeBackend({ list_sessions: [session], connect: 'files', sftp_list_entries: [], key_file_needs_passphrase: false });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('files'));
    await flush();
    expect(b.called('connect')[0].config).toMatchObject({ sftpOnly: true });
    expect(document.querySelector('.terminal-pane.active .sftp-panel.filling')).not.toBeNull();
    expect(terminals).toHaveLength(0);
  });

  it("shows the refused terminal with the server's reason, and opens SFTP on the same connection", async () => {
    const b = fakeBackend({ connect: { id: 'c1', terminalRefused: '服务器拒绝了终端: Unable to complete request for channel request-pty' },
      sftp_list_entries: [] });
    render(<App api={b.api} />);
    await flush();
    fillAndSubmit({ host: 'h', password: 'p' });
    await flush();
    const refused = document.querySelector('.terminal-pane.active .terminal-refused');
    expect(refused?.querySelector('.refused-title')?.textContent).toBe('服务器拒绝了终端');
    expect(refused?.querySelector('.refused-reason')?.textContent).toBe('服务器的回答：Unable to complete request for channel request-pty');
    expect(terminals).toHaveLength(0);
    expect(b.called('sftp_list_entries')).toEqual([]);
    fireEvent.click(screen.getByText('打开 SFTP'));
    await flush();
    expect(document.querySelector('.terminal-pane.active .sftp-panel.filling')).not.toBeNull();
    expect(b.called('sftp_list_entries')).toEqual([{ connId: 'c1', path: '/' }]);
    expect(b.called('connect')).toHaveLength(1);
    // The connection's end is shown on its tab as for a terminal.
    act(() => b.emit('shell-message', { id: 'c1', type: 'error', error: 'Socket disconnected' }));
    expect(document.querySelector('.tab.active .st-dot')?.className).toBe('st-dot st-closed');
  });

  it('leaves tabs without a terminal out of batch commands', async () => {
    let n = 0;
    const b = fakeBackend({ connect: () => (++n === 1 ? 'c1' : { id: 'c2', terminalRefused: '服务器拒绝了终端: x' }), list_quick_commands: [] });
    render(<App api={b.api} />);
    await flush();
    fillAndSubmit({ host: 'h1', password: 'p' });
    await flush();
    fillAndSubmit({ host: 'h2', password: 'p' });
    await flush();
    fireEvent.click(screen.getByText('批量命令'));
    await flush();
    const dialog = document.querySelector('.modal') as HTMLElement;
    expect(dialog.textContent).toContain('root@h1');
    expect(dialog.textContent).not.toContain('root@h2');
  });
});

describe('theme and tabs', () => {
  it.each([
    ['light', false, 'light'],
    ['dark', false, null],
    ['system', true, null],
    ['system', false, 'light'],
  ])('theme %s with a dark system preference %s', (theme, prefersDark, attribute) => {
    const spy = vi.spyOn(window, 'matchMedia').mockReturnValue({ matches: prefersDark } as MediaQueryList);
    applyTheme(theme);
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
    spy.mockRestore();
  });

  it('next tab wraps and starts at the first without an active tab', () => {
    const tabs = ['a', 'b', 'c'].map((id) => ({ id, name: id, status: 'connected', terminal: { kind: 'shell' as const } }));
    expect(nextTabId(tabs, 'c')).toBe('a');
    expect(nextTabId(tabs, null)).toBe('a');
    expect(nextTabId([], null)).toBeNull();
  });
});

describe('terminal view', () => {
  it('writes its own connection output, close and error notices, and sends input', async () => {
    const b = fakeBackend({ connect: 'c1' });
    render(<App api={b.api} />);
    await flush();
    fillAndSubmit({ host: 'h', password: 'p' });
    await flush();
    const t = terminals[0];
    act(() => {
      b.emit('shell-message', { id: 'other', type: 'data', data: 'not mine' });
      b.emit('shell-message', { id: 'c1', type: 'data', data: '' });
      b.emit('shell-message', { id: 'c1', type: 'data', data: 'hello' });
      b.emit('shell-message', { id: 'c1', type: 'error' });
      b.emit('shell-message', { id: 'c1', type: 'close' });
    });
    expect(t.written).toEqual(['hello', '\r\n\x1b[31m[连接已断开]\x1b[0m\r\n', '\r\n\x1b[90m[连接已关闭]\x1b[0m\r\n']);
    t.input?.('ls\r');
    expect(b.called('send_input')).toEqual([{ id: 'c1', data: 'ls\r' }]);
    await waitFor(() => expect(b.called('resize')).toContainEqual({ id: 'c1', cols: 80, rows: 24 }));
  });
});

describe('a lost connection', () => {
  it('says it was lost in plain words and reconnects the same tab with the same session, asking for the password', async () => {
    let connects = 0;
    const b = fakeBackend({
      connect: (a: Record<string, unknown>) => {
        connects += 1;
        return connects === 2 ? new Error('连接失败: Connection refused (os error 111)') : (a.config as { id: string }).id;
      },
    });
    render(<App api={b.api} />);
    await flush();
    fillAndSubmit({ host: 'example.org', username: 'ann', password: 'pw' });
    await flush();
    const t = terminals[0];
    expect(document.querySelector('.tab.active')?.getAttribute('title')).toBe('ann@example.org\nann@example.org:22');
    act(() => b.emit('shell-message', { id: 'ann@example.org', type: 'error', error: '[Session(-43)] transport read' }));
    expect(t.written.at(-1)).toBe('\r\n\x1b[31m[连接已断开] 网络连接已中断（读取数据失败）\x1b[0m\r\n\x1b[90m([Session(-43)] transport read)\x1b[0m\r\n');
    const bar = () => document.querySelector('.terminal-pane.active .reconnect-bar');
    expect(bar()?.querySelector('.reconnect-text')?.textContent).toBe('连接已断开：网络连接已中断（读取数据失败）');

    // The password typed into the dialog was not kept: the reconnect asks for it.
    const prompted = async (secret: string) => {
      await flush();
      fireEvent.change(document.querySelector('.prompt-dialog input[type="password"]')!, { target: { value: secret } });
      fireEvent.submit(document.querySelector('.prompt-dialog')!);
      await flush();
    };
    fireEvent.click(screen.getByText('重新连接'));
    await prompted('pw2');
    expect(bar()?.querySelector('.reconnect-failure')?.textContent).toBe('重新连接失败：连接失败：连接被拒绝（对方端口未开放）');

    fireEvent.click(screen.getByText('重新连接'));
    await prompted('pw3');
    const configs = b.called('connect').map((c) => c.config as Record<string, unknown>);
    expect(configs.map((c) => [c.id, c.host, c.username, c.password])).toEqual([
      ['ann@example.org', 'example.org', 'ann', 'pw'],
      ['ann@example.org', 'example.org', 'ann', 'pw2'],
      ['ann@example.org', 'example.org', 'ann', 'pw3'],
    ]);
    expect(bar()).toBeNull();
    expect(document.querySelectorAll('.tab')).toHaveLength(1);
    expect(terminals).toHaveLength(1);
    expect(document.querySelector('.tab.active .st-dot')?.className).toContain('st-connected');
    // The new shell is told the terminal's size, and the terminal goes on under the same id.
    const resizes = b.called('resize').length;
    await waitFor(() => expect(b.called('resize').length).toBeGreaterThan(resizes));
    act(() => b.emit('shell-message', { id: 'ann@example.org', type: 'data', data: 'back' }));
    expect(t.written.at(-1)).toBe('back');
  });
});
