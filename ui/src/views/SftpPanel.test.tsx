import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../test/deferred';
import { fakeBackend } from '../test/fakeBackend';
import { SftpPanel } from './SftpPanel';

const flush = () => act(async () => {});

type Args = Record<string, unknown>;
const entry = (dir: string, name: string, isDirectory = false, size = 0, mtime = 0) => ({
  name,
  path: `${dir.replace(/\/+$/, '')}/${name}`,
  isDirectory,
  size,
  mtime,
});

/** A remote tree the fake backend lists from; other paths fail as the server would. */
function backendWith(tree: Record<string, ReturnType<typeof entry>[]>, handlers: Record<string, unknown> = {}) {
  return fakeBackend({
    sftp_list_entries: (a: Args) => tree[a.path as string] ?? new Error('读取目录失败: [SFTP(2)] no such file'),
    ...handlers,
  });
}

const rowNames = () => Array.from(document.querySelectorAll('.sftp-row .sftp-name')).map((n) => n.textContent);
const button = (text: string) => screen.getByText(text, { selector: 'button' }) as HTMLButtonElement;
const pathField = () => document.querySelector('.sftp-path') as HTMLInputElement;
const errorLine = () => document.querySelector('.sftp-error')?.textContent ?? null;

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  consoleError.mockRestore();
  vi.useRealTimers();
});

async function open(b: ReturnType<typeof fakeBackend>, onClose = () => undefined) {
  const view = render(<SftpPanel api={b.api} connId="c1" onClose={onClose} />);
  await flush();
  return view;
}

describe('SFTP panel', () => {
  it('lists "/" first: rows with sizes and times, no ".." row; "空目录" only for an empty "/"', async () => {
    const mtime = new Date(2025, 2, 4, 9, 5).getTime();
    const b = backendWith({
      '/': [entry('/', 'home', true, 4096, mtime), entry('/', 'big.iso', false, 1536, 0)],
      '/home': [],
    });
    await open(b);
    expect(b.called('sftp_list_entries')).toEqual([{ connId: 'c1', path: '/' }]);
    expect(rowNames()).toEqual(['home', 'big.iso']);
    const cells = (i: number) => Array.from(document.querySelectorAll('.sftp-row')[i].children).map((c) => c.textContent);
    expect(cells(0)).toEqual(['📁', 'home', '—', '2025-03-04 09:05']);
    expect(cells(1)).toEqual(['📄', 'big.iso', '1.5 KB', '—']);
    expect(screen.queryByText('空目录')).toBeNull();

    // An empty folder shows the ".." row alone.
    fireEvent.doubleClick(screen.getByText('home'));
    await flush();
    expect(pathField().value).toBe('/home');
    expect(rowNames()).toEqual(['..']);
    expect(screen.queryByText('空目录')).toBeNull();
    fireEvent.click(screen.getByText('..'));
    await flush();
    expect(pathField().value).toBe('/');

    b.set('sftp_list_entries', []);
    fireEvent.click(screen.getByTitle('刷新'));
    await flush();
    expect(rowNames()).toEqual([]);
    expect(screen.getByText('空目录')).toBeTruthy();
  });

  it('a double click on ".." goes up one folder, as a single click does', async () => {
    const b = backendWith({ '/': [entry('/', 'home', true)], '/home': [entry('/home', 'u', true)], '/home/u': [] });
    await open(b);
    fireEvent.doubleClick(screen.getByText('home'));
    await flush();
    fireEvent.doubleClick(screen.getByText('u'));
    await flush();
    expect(pathField().value).toBe('/home/u');
    // A double click's events: two clicks (the second counted 2), then the double click; the
    // listing of the first answers before the second click, as on a fast server.
    fireEvent.click(screen.getByText('..'), { detail: 1 });
    await flush();
    fireEvent.click(screen.getByText('..'), { detail: 2 });
    fireEvent.doubleClick(screen.getByText('..'), { detail: 2 });
    await flush();
    expect(pathField().value).toBe('/home');
    expect(b.called('sftp_list_entries').map((a) => a.path)).toEqual(['/', '/home', '/home/u', '/home']);
  });

  it('shows "加载中…" while listing; a typed path that fails stays, with the old rows and the error', async () => {
    const b = backendWith({ '/': [entry('/', 'a.txt', false, 3)] }, { select_local_file: 'C:\\data\\report.txt' });
    await open(b);
    const slow = deferred<unknown>();
    b.set('sftp_list_entries', () => slow.promise);
    fireEvent.change(pathField(), { target: { value: '/nope/' } });
    fireEvent.keyDown(pathField(), { key: 'Enter' });
    await flush();
    expect(document.querySelector('.sftp-list')?.textContent).toBe('加载中…');
    await act(async () => slow.reject('读取目录失败: [SFTP(2)] no such file'));
    // In plain words, the server's own kept in the tooltip and the console.
    expect(errorLine()).toBe('读取目录失败：文件或文件夹不存在');
    expect(document.querySelector('.sftp-error')?.getAttribute('title')).toBe('读取目录失败: [SFTP(2)] no such file');
    expect(consoleError).toHaveBeenCalledWith('[SftpPanel] 加载目录失败：', '读取目录失败: [SFTP(2)] no such file');
    expect(pathField().value).toBe('/nope/');
    expect(rowNames()).toEqual(['..', 'a.txt']);

    // What the user typed is where the next upload goes.
    fireEvent.click(button('上传文件'));
    await flush();
    expect(b.called('sftp_upload')[0]).toMatchObject({ connId: 'c1', localPath: 'C:\\data\\report.txt', remotePath: '/nope/report.txt' });
  });

  it('enables the entry actions only with a selection, and the toolbar only when nothing runs', async () => {
    const upload = deferred<unknown>();
    const b = backendWith(
      { '/': [entry('/', 'a.txt', false, 3)] },
      { select_local_file: '/tmp/x.bin', sftp_upload: () => upload.promise },
    );
    await open(b);
    const entryActions = () => ['下载', '重命名', '删除'].map((t) => button(t).disabled);
    const all = () => ['上传文件', '上传文件夹', '新建文件夹'].map((t) => button(t).disabled);
    expect(entryActions()).toEqual([true, true, true]);
    expect(all()).toEqual([false, false, false]);
    fireEvent.click(screen.getByText('a.txt'));
    expect(document.querySelector('.sftp-row.selected')?.textContent).toContain('a.txt');
    expect(entryActions()).toEqual([false, false, false]);

    fireEvent.click(button('上传文件'));
    await flush();
    expect(all()).toEqual([true, true, true]);
    expect(entryActions()).toEqual([true, true, true]);
    // The head still lists while an operation runs.
    fireEvent.click(screen.getByTitle('刷新'));
    await flush();
    expect(b.called('sftp_list_entries')).toHaveLength(2);
    await act(async () => upload.resolve(null));
    expect(all()).toEqual([false, false, false]);
    // The listing after the upload cleared the selection.
    expect(entryActions()).toEqual([true, true, true]);
  });

  it('a cancelled save picker ends the download quietly; a second double click on a running download does nothing', async () => {
    const download = deferred<unknown>();
    const b = backendWith(
      { '/': [entry('/', 'a.txt', false, 3)] },
      { select_save_path: '', sftp_download: () => download.promise },
    );
    await open(b);
    fireEvent.click(screen.getByText('a.txt'));
    fireEvent.click(button('下载'));
    await flush();
    expect(b.called('select_save_path')).toEqual([{ defaultName: 'a.txt' }]);
    expect(b.called('sftp_download')).toEqual([]);
    expect(button('上传文件').disabled).toBe(false);
    expect(errorLine()).toBeNull();

    b.set('select_save_path', '/home/me/a.txt');
    fireEvent.doubleClick(screen.getByText('a.txt'));
    await flush();
    fireEvent.doubleClick(screen.getByText('a.txt'));
    await flush();
    expect(b.called('sftp_download')).toHaveLength(1);
    expect(b.called('sftp_download')[0]).toMatchObject({ connId: 'c1', remotePath: '/a.txt', localPath: '/home/me/a.txt' });
    await act(async () => download.resolve(null));
    fireEvent.doubleClick(screen.getByText('a.txt'));
    await flush();
    expect(b.called('sftp_download')).toHaveLength(2);
    // The folder is not listed again after a download.
    expect(b.called('sftp_list_entries')).toHaveLength(1);
  });

  it('downloads a folder into the chosen folder under its own name', async () => {
    const b = backendWith({ '/': [entry('/', 'logs', true)] }, { select_local_dir: '/home/me/' });
    await open(b);
    fireEvent.click(screen.getByText('logs'));
    fireEvent.click(button('下载'));
    await flush();
    expect(b.called('sftp_download_dir')[0]).toMatchObject({ remoteDir: '/logs', localDir: '/home/me/logs' });
  });

  it('the name prompt: initial text, focus after 30 ms, blanks trimmed, only blanks do nothing', async () => {
    const b = backendWith({ '/': [], '/a': [entry('/a', 'b.txt', false, 1)] });
    await open(b);
    vi.useFakeTimers();
    fireEvent.click(button('新建文件夹'));
    const field = () => document.querySelector('.sftp-prompt input') as HTMLInputElement;
    expect(document.querySelector('.sftp-prompt-title')?.textContent).toBe('新建文件夹');
    expect(field().placeholder).toBe('文件夹名称');
    expect(field().value).toBe('');
    expect(document.activeElement).not.toBe(field());
    act(() => vi.advanceTimersByTime(30));
    expect(document.activeElement).toBe(field());
    vi.useRealTimers();
    fireEvent.change(field(), { target: { value: '   ' } });
    fireEvent.click(button('确定'));
    await flush();
    expect(document.querySelector('.sftp-prompt')).toBeNull();
    expect(b.called('sftp_mkdir')).toEqual([]);

    fireEvent.click(button('新建文件夹'));
    fireEvent.change(field(), { target: { value: '  new dir  ' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await flush();
    expect(b.called('sftp_mkdir')).toEqual([{ connId: 'c1', path: '/new dir' }]);
    expect(b.called('sftp_list_entries')).toHaveLength(2);

    fireEvent.change(pathField(), { target: { value: '/a' } });
    fireEvent.keyDown(pathField(), { key: 'Enter' });
    await flush();
    fireEvent.click(screen.getByText('b.txt'));
    fireEvent.click(button('重命名'));
    expect(field().value).toBe('b.txt');
    expect(field().placeholder).toBe('新名称');
    fireEvent.change(field(), { target: { value: 'c.txt' } });
    fireEvent.click(button('确定'));
    await flush();
    expect(b.called('sftp_rename')).toEqual([{ connId: 'c1', oldPath: '/a/b.txt', newPath: '/a/c.txt' }]);

    fireEvent.click(screen.getByText('b.txt'));
    fireEvent.click(button('重命名'));
    fireEvent.click(button('取消'));
    expect(document.querySelector('.sftp-prompt')).toBeNull();
    expect(b.called('sftp_rename')).toHaveLength(1);
  });

  it('asks before deleting in its own dialog; a folder goes with its contents only after a yes', async () => {
    const b = backendWith({ '/': [entry('/', 'dir', true), entry('/', 'f', false, 1)] });
    await open(b);
    const native = vi.spyOn(window, 'confirm');
    const question = () => document.querySelector('.sftp-question-text')?.textContent;
    const answer = async (text: string) => {
      fireEvent.click(within(document.querySelector('.sftp-question') as HTMLElement).getByText(text, { selector: 'button' }));
      await flush();
    };
    fireEvent.click(screen.getByText('dir'));
    fireEvent.click(button('删除'));
    await flush();
    expect(question()).toBe('确认删除「dir」？（目录及内容将被删除）');
    // The safe answer has the keyboard.
    expect(document.activeElement?.textContent).toBe('取消');
    await answer('取消');
    expect(document.querySelector('.sftp-question')).toBeNull();
    expect(b.called('sftp_delete')).toEqual([]);
    fireEvent.click(button('删除'));
    await flush();
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(document.querySelector('.sftp-question')).toBeNull();
    expect(b.called('sftp_delete')).toEqual([]);
    fireEvent.click(button('删除'));
    await flush();
    await answer('删除');
    expect(b.called('sftp_delete')).toEqual([{ connId: 'c1', path: '/dir', isDirectory: true }]);
    fireEvent.click(screen.getByText('f'));
    fireEvent.click(button('删除'));
    await flush();
    expect(question()).toBe('确认删除「f」？');
    await answer('删除');
    expect(b.called('sftp_delete')).toHaveLength(2);
    expect(native).not.toHaveBeenCalled();
  });

  it.each([
    ['上传文件', { select_local_file: new Error('no portal') }, '选择文件失败：no portal', '[SftpPanel] 选择文件失败：'],
    ['上传文件夹', { select_local_dir: new Error('no portal') }, '选择文件夹失败：no portal', '[SftpPanel] 选择文件夹失败：'],
    ['上传文件', { select_local_file: '/x', sftp_upload: new Error('打开本地文件失败: gone') }, '打开本地文件失败：gone', '[SftpPanel] 上传文件失败：'],
    ['上传文件夹', { select_local_dir: '/d', sftp_upload_dir: new Error('创建目录失败: x') }, '创建目录失败：x', '[SftpPanel] 上传文件夹失败：'],
    ['下载', { select_save_path: new Error('no portal') }, 'no portal', '[SftpPanel] 下载失败：'],
    ['下载', { select_save_path: '/l', sftp_download: new Error('传输已取消') }, '传输已取消', '[SftpPanel] 下载失败：'],
    ['删除', { sftp_delete: new Error('删除失败: [SFTP(3)] permission denied') }, '删除失败：没有权限', '[SftpPanel] 删除失败：'],
  ])('%s failing shows its text and tells the console', async (action, handlers, shown, consoleText) => {
    const b = backendWith({ '/': [entry('/', 'f', false, 1)] }, handlers);
    await open(b);
    fireEvent.click(screen.getByText('f'));
    fireEvent.click(button(action));
    await flush();
    const yes = document.querySelector('.sftp-question .danger');
    if (yes) fireEvent.click(yes);
    await flush();
    expect(errorLine()).toBe(shown);
    expect(consoleError.mock.calls.map((c: unknown[]) => c[0])).toContain(consoleText);
    expect(button('上传文件').disabled).toBe(false);
  });

  it.each([
    ['新建文件夹', 'sftp_mkdir', '[SftpPanel] 新建文件夹失败：'],
    ['重命名', 'sftp_rename', '[SftpPanel] 重命名失败：'],
  ])('%s failing through the prompt shows the error', async (action, cmd, consoleText) => {
    const b = backendWith({ '/': [entry('/', 'f', false, 1)] }, { [cmd]: new Error('x: [SFTP(4)] failure') });
    await open(b);
    fireEvent.click(screen.getByText('f'));
    fireEvent.click(button(action));
    fireEvent.change(document.querySelector('.sftp-prompt input')!, { target: { value: 'n' } });
    fireEvent.click(button('确定'));
    await flush();
    expect(errorLine()).toBe('x: 服务器执行失败');
    expect(consoleError.mock.calls.map((c: unknown[]) => c[0])).toContain(consoleText);
  });

  it('shows the latest progress of its own connection, and cancels a running transfer', async () => {
    const b = backendWith({ '/': [] });
    await open(b);
    const progress = (p: Record<string, unknown>) => act(async () => b.emit('transfer-progress', { connId: 'c1', path: '/big', ...p }));
    await act(async () => b.emit('transfer-progress', { connId: 'other', path: '/x', phase: 'download', current: 1, total: 2 }));
    expect(document.querySelector('.sftp-progress')).toBeNull();
    await progress({ phase: 'download', current: 0, total: 0, transferId: 't1' });
    expect(document.querySelector('.sftp-progress-text')?.textContent).toBe('/big · 处理中…');
    expect((document.querySelector('.sftp-bar-fill') as HTMLElement).style.width).toBe('0%');
    await progress({ phase: 'download', current: 50, total: 200, transferId: 't1' });
    expect(document.querySelector('.sftp-progress-text')?.textContent).toBe('/big · 25%');
    expect(document.querySelector('.sftp-progress-text')?.getAttribute('title')).toBe('/big');
    expect((document.querySelector('.sftp-bar-fill') as HTMLElement).style.width).toBe('25%');
    fireEvent.click(button('取消'));
    await flush();
    expect(b.called('sftp_cancel_transfer')).toEqual([{ connId: 'c1', transferId: 't1' }]);
    // The end of a transfer the user stopped is a cancel, not a failure.
    await progress({ phase: 'error', current: 60, total: 200, transferId: 't1' });
    expect(document.querySelector('.sftp-progress-text')?.textContent).toBe('/big · 已取消');
    expect(document.querySelector('.sftp-progress.cancelled')).not.toBeNull();
    expect(document.querySelector('.sftp-cancel')).toBeNull();
    await progress({ phase: 'done', current: 200, total: 200, transferId: 't2' });
    expect(document.querySelector('.sftp-progress-text')?.textContent).toBe('/big · 完成');
    expect(document.querySelector('.sftp-progress.cancelled')).toBeNull();
    // One that failed by itself still says so.
    await progress({ phase: 'error', current: 1, total: 200, transferId: 't3' });
    expect(document.querySelector('.sftp-progress-text')?.textContent).toBe('/big · 失败');
    // A finished transfer with nothing to move (an empty folder) shows a full bar.
    await progress({ phase: 'done', current: 0, total: 0, transferId: 't4' });
    expect((document.querySelector('.sftp-bar-fill') as HTMLElement).style.width).toBe('100%');
  });

  it('a download the user cancels ends as cancelled: no error line, the progress says so', async () => {
    const download = deferred<unknown>();
    const b = backendWith({ '/': [entry('/', 'a.txt', false, 3)] }, { select_save_path: '/l/a.txt', sftp_download: () => download.promise });
    await open(b);
    fireEvent.doubleClick(screen.getByText('a.txt'));
    await flush();
    await act(async () => b.emit('transfer-progress', { connId: 'c1', path: '/a.txt', phase: 'download', current: 1, total: 3, transferId: 't9' }));
    fireEvent.click(button('取消'));
    await act(async () => b.emit('transfer-progress', { connId: 'c1', path: '/a.txt', phase: 'error', current: 1, total: 3, transferId: 't9' }));
    await act(async () => download.reject(new Error('传输已取消')));
    await flush();
    expect(errorLine()).toBeNull();
    expect(document.querySelector('.sftp-progress-text')?.textContent).toBe('/a.txt · 已取消');
    expect(consoleError).not.toHaveBeenCalled();
    expect(button('上传文件').disabled).toBe(false);
  });

  it('uploads files and folders dropped from the desktop into the current directory', async () => {
    const b = backendWith(
      { '/': [], '/srv': [] },
      {
        take_dropped_paths: [
          { path: '/home/me/a.txt', isDirectory: false },
          { path: '/home/me/photos', isDirectory: true },
        ],
      },
    );
    await open(b);
    fireEvent.change(pathField(), { target: { value: '/srv' } });
    fireEvent.keyDown(pathField(), { key: 'Enter' });
    await flush();
    const panel = document.querySelector('.sftp-panel')!;
    // WebKitGTK shows a file manager's drag as a URI list.
    const dataTransfer = { types: ['text/uri-list', 'text/html'], files: [], dropEffect: 'none' };
    fireEvent.dragOver(panel, { dataTransfer });
    expect(panel.classList.contains('dropping')).toBe(true);
    fireEvent.drop(panel, { dataTransfer });
    await flush();
    expect(panel.classList.contains('dropping')).toBe(false);
    expect(b.called('sftp_upload').map((a) => [a.localPath, a.remotePath])).toEqual([['/home/me/a.txt', '/srv/a.txt']]);
    expect(b.called('sftp_upload_dir').map((a) => [a.localDir, a.remoteDir])).toEqual([['/home/me/photos', '/srv/photos']]);
    expect(b.called('sftp_list_entries').at(-1)).toEqual({ connId: 'c1', path: '/srv' });

    // Text dragged within the page is no file drop.
    fireEvent.drop(panel, { dataTransfer: { types: ['text/plain'], files: [] } });
    await flush();
    expect(b.called('take_dropped_paths')).toHaveLength(1);
  });

  it('closes with "×" and drops answers that arrive after it has gone', async () => {
    const listing = deferred<unknown>();
    const b = backendWith({}, { sftp_list_entries: () => listing.promise });
    const onClose = vi.fn();
    const view = await open(b, onClose);
    fireEvent.click(screen.getByTitle('关闭面板'));
    expect(onClose).toHaveBeenCalled();
    view.unmount();
    await act(async () => listing.reject('late'));
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('says the connection is lost instead of the raw error and "空目录"', async () => {
    const lost = new Error('读取目录失败: [Session(-43)] transport read');
    const b = fakeBackend({ sftp_list_entries: lost });
    await open(b);
    expect(screen.queryByText('空目录')).toBeNull();
    expect(errorLine()).toBeNull();
    expect(document.querySelector('.sftp-lost')?.textContent).toBe('连接已断开：读取目录失败：网络连接已中断（读取数据失败）');
  });

  it('says the tab\'s lost connection in place of the listing', async () => {
    const b = backendWith({ '/': [] });
    render(<SftpPanel api={b.api} connId="c1" lost="[Session(-13)] socket disconnect" />);
    await flush();
    expect(screen.queryByText('空目录')).toBeNull();
    expect(document.querySelector('.sftp-lost')?.textContent).toBe('连接已断开：服务器断开了连接');
  });

  it('opens in the home folder the server names, and at "/" when that cannot be listed', async () => {
    const b = backendWith({ '/home/u': [entry('/home/u', 'notes.txt')], '/': [entry('/', 'home', true)] }, { sftp_home: '/home/u' });
    await open(b);
    expect(b.called('sftp_list_entries')).toEqual([{ connId: 'c1', path: '/home/u' }]);
    expect(pathField().value).toBe('/home/u');
    expect(rowNames()).toEqual(['..', 'notes.txt']);

    const gone = backendWith({ '/': [entry('/', 'home', true)] }, { sftp_home: '/nowhere' });
    render(<SftpPanel api={gone.api} connId="c2" />);
    await flush();
    expect(gone.called('sftp_list_entries')).toEqual([{ connId: 'c2', path: '/nowhere' }, { connId: 'c2', path: '/' }]);
  });

  it('keeps a folder typed before the home folder was known', async () => {
    const home = deferred<string>();
    const b = backendWith({ '/home/u': [entry('/home/u', 'notes.txt')], '/srv': [entry('/srv', 'site', true)] }, { sftp_home: () => home.promise });
    await open(b);
    fireEvent.change(pathField(), { target: { value: '/srv' } });
    fireEvent.keyDown(pathField(), { key: 'Enter' });
    await flush();
    await act(async () => home.resolve('/home/u'));
    await flush();
    expect(b.called('sftp_list_entries')).toEqual([{ connId: 'c1', path: '/srv' }]);
    expect(rowNames()).toEqual(['..', 'site']);
  });
});
