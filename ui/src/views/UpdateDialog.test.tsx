import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { ListenerRegistry, type Api, type UpdateState } from '../bridge/api';
import { UpdateDialog } from './UpdateDialog';
import { App } from '../app/App';
import { fakeBackend } from '../test/fakeBackend';
import { preloadViews } from '../app/lazyView';

vi.mock('@xterm/xterm', async () => ({ Terminal: (await import('../test/fakeTerminal')).FakeTerminal }));
vi.mock('@xterm/addon-fit', async () => ({ FitAddon: (await import('../test/fakeTerminal')).FakeFit }));

function fakeApi() {
  const registry = new ListenerRegistry();
  const api: Pick<Api, 'onDownloadProgress' | 'onUpdateError'> = {
    onDownloadProgress: (l) => registry.add('download-progress', l),
    onUpdateError: (l) => registry.add('update-error', l),
  };
  return { api, registry };
}

function show(state: UpdateState, api = fakeApi().api) {
  const handlers = { onClose: vi.fn(), onCheck: vi.fn(), onDownload: vi.fn(), onInstall: vi.fn() };
  const view = render(<UpdateDialog api={api} state={state} {...handlers} />);
  return { ...handlers, ...view };
}

const box = () => document.querySelector('.update-modal') as HTMLElement;
const overlay = () => document.querySelector('.modal-overlay') as HTMLElement;
const GiB = 1024 ** 3;

afterEach(() => vi.useRealTimers());

// The shell's views load on first use; here they are loaded before the first render.
beforeAll(() => preloadViews());

describe('update dialog', () => {
  it('shows a found version with its date, size and notes, and offers the download', () => {
    const d = show({
      status: 'available',
      progress: 0,
      info: { version: '0.4.0', releaseDate: '2024-05-01T10:00:00', files: [{ size: 5 * GiB }, {}], releaseNotes: 'one\ntwo' },
    });
    expect(box().textContent).toContain('发现新版本');
    expect(box().textContent).toContain('新版本：v0.4.0');
    expect(box().textContent).toContain('发布时间：2024/5/1');
    expect(box().textContent).toContain('安装包大小：5120.0 MB');
    expect(document.querySelector('.update-notes')?.textContent).toBe('one\ntwo');
    fireEvent.click(screen.getByText('立即下载'));
    expect(d.onDownload).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('稍后再说'));
    expect(d.onClose).toHaveBeenCalledTimes(1);
  });

  it('leaves out what the release does not tell', () => {
    show({ status: 'available', progress: 0, info: { version: '0.4.0', files: [] } });
    expect(box().textContent).not.toContain('发布时间');
    expect(box().textContent).not.toContain('安装包大小');
    expect(box().textContent).not.toContain('更新内容');
  });

  it('shows the download with percentage, speed and bytes', () => {
    const { api, registry } = fakeApi();
    show({ status: 'downloading', progress: 10, info: null }, api);
    expect(box().textContent).toContain('10.0%');
    expect(box().textContent).not.toContain('MB/s');
    act(() => registry.emit('download-progress', { percent: 42.25, bytesPerSecond: 1.5 * 1024 * 1024, transferred: 2048, total: 5 * GiB }));
    expect(box().textContent).toContain('42.3%');
    expect(box().textContent).toContain('1.5 MB/s · 2.0 KB / 5120.0 MB');
    expect(box().textContent).toContain('下载完成后将提示安装，期间可正常使用');
    act(() => registry.emit('download-progress', { percent: 140, bytesPerSecond: 0, transferred: 0, total: 0 }));
    expect((document.querySelector('.update-bar-fill') as HTMLElement).style.width).toBe('100%');
  });

  it.each([
    ['checking', '正在检查更新…'],
    ['downloading', '正在下载更新'],
    ['up-to-date', '无需更新，稍后将自动关闭'],
  ])('cannot be closed while %s', (status, text) => {
    const d = show({ status, progress: 0, info: null });
    expect(box().textContent).toContain(text);
    expect(screen.queryByLabelText('关闭')).toBeNull();
    fireEvent.click(overlay());
    expect(d.onClose).not.toHaveBeenCalled();
  });

  it.each(['idle', 'available', 'downloaded', 'error'])('closes from × and from outside the box when %s', (status) => {
    const d = show({ status, progress: 0, info: null });
    fireEvent.click(box());
    expect(d.onClose).not.toHaveBeenCalled();
    fireEvent.click(overlay());
    fireEvent.click(screen.getByLabelText('关闭'));
    expect(d.onClose).toHaveBeenCalledTimes(2);
  });

  it('offers the install once downloaded, and the check when idle', () => {
    const d = show({ status: 'downloaded', progress: 100, info: null });
    expect(box().textContent).toContain('更新已下载完成');
    expect(box().textContent).toContain('安装过程中请不要关闭应用，未保存的内容可能丢失');
    fireEvent.click(screen.getByText('立即安装并重启'));
    fireEvent.click(screen.getByText('下次重启时安装'));
    expect(d.onInstall).toHaveBeenCalledTimes(1);
    expect(d.onClose).toHaveBeenCalledTimes(1);
    d.rerender(<UpdateDialog api={fakeApi().api} state={{ status: 'idle', progress: 0, info: null }} {...d} />);
    expect(box().textContent).toContain('点击下方按钮检查是否有新版本');
    fireEvent.click(screen.getByRole('button', { name: '检查更新' }));
    expect(d.onCheck).toHaveBeenCalledTimes(1);
  });

  it('shows the service error, a fallback without one, and forgets it when the state moves on', () => {
    const { api, registry } = fakeApi();
    const d = show({ status: 'error', progress: 0, info: null }, api);
    expect(box().textContent).toContain('网络连接异常，请稍后重试');
    act(() => registry.emit('update-error', '检查更新失败: 更新清单签名无效'));
    expect(document.querySelector('.update-error')?.textContent).toBe('检查更新失败: 更新清单签名无效');
    fireEvent.click(screen.getByText('重新检查'));
    expect(d.onCheck).toHaveBeenCalledTimes(1);
    d.rerender(<UpdateDialog api={api} state={{ status: 'checking', progress: 0, info: null }} {...d} onClose={d.onClose} />);
    d.rerender(<UpdateDialog api={api} state={{ status: 'error', progress: 0, info: null }} {...d} onClose={d.onClose} />);
    expect(box().textContent).toContain('网络连接异常，请稍后重试');
  });

  it('shows the cause after the fallback text when only the state carries it', () => {
    show({ status: 'error', progress: 0, info: null, error: '检查更新失败: Could not resolve host: releases.sshtarvel.app' });
    expect(document.querySelector('.update-error')?.textContent).toBe(
      '网络连接异常，请稍后重试检查更新失败: Could not resolve host: releases.sshtarvel.app',
    );
    expect(document.querySelector('.update-cause')?.textContent).toBe('检查更新失败: Could not resolve host: releases.sshtarvel.app');
  });

  it('offers to cancel a running download', () => {
    const onCancelDownload = vi.fn();
    render(
      <UpdateDialog
        api={fakeApi().api}
        state={{ status: 'downloading', progress: 10, info: null }}
        onClose={vi.fn()}
        onCheck={vi.fn()}
        onDownload={vi.fn()}
        onInstall={vi.fn()}
        onCancelDownload={onCancelDownload}
      />,
    );
    fireEvent.click(screen.getByText('取消下载'));
    expect(onCancelDownload).toHaveBeenCalledTimes(1);
  });

  it('says how a package installation updates instead of offering a download', () => {
    show({ status: 'available', progress: 0, info: { version: '0.4.0' }, manualUpdate: '本程序由系统软件包（.deb）安装，通过软件包管理器更新' });
    expect(box().textContent).toContain('本程序由系统软件包（.deb）安装，通过软件包管理器更新');
    expect(screen.queryByText('立即下载')).toBeNull();
    expect(screen.getByText('稍后再说')).not.toBeNull();
  });

  it('writes listener failures to the console with their texts and removes its listeners on close', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const failing: Pick<Api, 'onDownloadProgress' | 'onUpdateError'> = {
      onDownloadProgress: () => () => {
        throw new Error('gone');
      },
      onUpdateError: () => () => {
        throw new Error('gone');
      },
    };
    const d = show({ status: 'idle', progress: 0, info: null }, failing);
    d.unmount();
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      '[UpdateDialog] 取消下载进度监听失败：',
      '[UpdateDialog] 取消更新错误监听失败：',
    ]);
    const { api, registry } = fakeApi();
    show({ status: 'idle', progress: 0, info: null }, api).unmount();
    registry.emit('update-error', 'late');  // nobody listens any more
    errors.mockRestore();
  });
});

describe('update flow in the shell', () => {
  it('opens on a found version, calls the service from the buttons, and closes 2500 ms after up-to-date', async () => {
    const b = fakeBackend({ get_update_status: { status: 'idle', info: null, progress: 0 } });
    render(<App api={b.api} />);
    await act(async () => {});
    fireEvent.click(screen.getByText('↻ 检查更新'));
    fireEvent.click(screen.getByRole('button', { name: '检查更新' }));
    expect(b.called('check_for_updates')).toHaveLength(1);
    act(() => b.emit('update-status', { status: 'idle', info: null, progress: 0 }));
    fireEvent.click(screen.getByLabelText('关闭'));
    expect(box()).toBeNull();

    act(() => b.emit('update-status', { status: 'available', info: { version: '0.4.0' }, progress: 0 }));
    expect(box().textContent).toContain('v0.4.0');
    fireEvent.click(screen.getByText('立即下载'));
    act(() => b.emit('update-status', { status: 'downloaded', info: { version: '0.4.0' }, progress: 100 }));
    fireEvent.click(screen.getByText('立即安装并重启'));
    expect(b.called('download_update')).toHaveLength(1);
    expect(b.called('install_update')).toHaveLength(1);

    vi.useFakeTimers();
    act(() => b.emit('update-status', { status: 'up-to-date', info: null, progress: 0 }));
    act(() => vi.advanceTimersByTime(2499));
    expect(box()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(box()).toBeNull();
    // Opened again, it can be closed and offers a new check.
    fireEvent.click(screen.getByText('↻ 检查更新'));
    expect(box().textContent).toContain('点击下方按钮检查是否有新版本');
    expect(screen.getByLabelText('关闭')).not.toBeNull();
  });

  // A check with no server reachable: the failure's message arrived in the same batch as "checking",
  // whose arrival cleared it, and the dialog showed only the fallback text.
  it('shows the cause of a failed check however its events are batched', async () => {
    const b = fakeBackend({ get_update_status: { status: 'idle', info: null, progress: 0 } });
    render(<App api={b.api} />);
    await act(async () => {});
    fireEvent.click(screen.getByText('↻ 检查更新'));
    const cause = '检查更新失败: Could not resolve host: releases.sshtarvel.app';
    for (let i = 0; i < 3; i++) {
      fireEvent.click(screen.getByRole('button', { name: i === 0 ? '检查更新' : '重新检查' }));
      act(() => {
        b.emit('update-status', { status: 'checking', info: null, progress: 0 });
        b.emit('update-error', cause);
      });
      act(() => b.emit('update-status', { status: 'error', info: null, progress: 0, error: cause }));
      expect(document.querySelector('.update-error')?.textContent).toContain(cause);
      // The service's own order: the state, then the message.
      fireEvent.click(screen.getByRole('button', { name: '重新检查' }));
      act(() => {
        b.emit('update-status', { status: 'checking', info: null, progress: 0 });
        b.emit('update-status', { status: 'error', info: null, progress: 0, error: cause });
        b.emit('update-error', cause);
      });
      expect(document.querySelector('.update-error')?.textContent).toBe(cause);
    }
  });

  it('cancels a download from the dialog', async () => {
    const b = fakeBackend({ get_update_status: { status: 'downloading', info: { version: '0.4.0' }, progress: 5 } });
    render(<App api={b.api} />);
    await act(async () => {});
    fireEvent.click(screen.getByText('↻ 检查更新'));
    fireEvent.click(screen.getByText('取消下载'));
    expect(b.called('cancel_update_download')).toHaveLength(1);
  });

  it('a failing service call does not surface as an unhandled rejection', async () => {
    const b = fakeBackend({ get_update_status: new Error('x'), check_for_updates: new Error('检查更新失败: HTTP 404') });
    render(<App api={b.api} />);
    await act(async () => {});
    fireEvent.click(screen.getByText('↻ 检查更新'));
    fireEvent.click(screen.getByRole('button', { name: '检查更新' }));
    await act(async () => {});
    expect(box().textContent).toContain('点击下方按钮检查是否有新版本');
  });
});
