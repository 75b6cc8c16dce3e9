import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingsDialog } from './SettingsDialog';
import { fakeBackend } from '../test/fakeBackend';

const flush = () => act(async () => {});
const STORED = { theme: 'dark', fontSize: 13, fontFamily: 'monospace', scrollback: 5000, keepaliveInterval: 0, autoCheckUpdates: true, compression: false, cursorStyle: 'block', cursorBlink: true };

function input(label: string): HTMLInputElement {
  const group = [...document.querySelectorAll('.form-group')].find((g) => g.textContent?.includes(label));
  return group!.querySelector('input') as HTMLInputElement;
}

async function open(handlers: Record<string, unknown> = {}) {
  const b = fakeBackend({ get_backend_config: {}, save_settings: (a: { settings: unknown }) => a.settings, ...handlers });
  const onSettingsChange = vi.fn();
  const onClose = vi.fn();
  render(<SettingsDialog api={b.api} onClose={onClose} onSettingsChange={onSettingsChange} />);
  await flush();
  return { b, onSettingsChange, onClose };
}

afterEach(() => vi.useRealTimers());

describe('settings dialog', () => {
  it('shows the reporting defaults for members the store lacks', async () => {
    await open({ get_backend_config: {} });
    expect(input('启用使用统计上报').checked).toBe(true);
    expect(input('启用崩溃与异常日志上报').checked).toBe(true);
    expect(input('后台 API 地址').value).toBe('');
    expect(input('批量上报间隔').value).toBe('30000');
    expect(screen.getByText('批量上报间隔（毫秒，30000）')).toBeTruthy();
  });

  it('saves exactly the listed fields of each section', async () => {
    const { b, onSettingsChange } = await open({
      get_settings: { ...STORED, connectTimeout: 9000 },
      get_backend_config: { enabled: false, baseUrl: 'https://r.example', appKey: 'k' },
      save_backend_config: (a: { config: unknown }) => a.config,
    });
    fireEvent.click(screen.getByText('浅色'));
    expect(screen.getByText('浅色').className).toBe('btn-primary');
    expect(screen.getByText('深色').className).toBe('btn-secondary');
    fireEvent.change(input('终端字体大小'), { target: { value: '18' } });
    expect(screen.getByText('终端字体大小（18px）')).toBeTruthy();
    fireEvent.click(screen.getByText('保存设置'));
    await flush();
    expect(b.called('save_settings')).toEqual([{ settings: { ...STORED, theme: 'light', fontSize: 18 } }]);
    expect(onSettingsChange).toHaveBeenCalledWith({ ...STORED, theme: 'light', fontSize: 18 });

    fireEvent.click(screen.getByText('保存后台设置'));
    await flush();
    expect(b.called('save_backend_config')).toEqual([
      { config: { enabled: false, baseUrl: 'https://r.example', errorReportingEnabled: true, reportInterval: 30000 } },
    ]);
  });

  it('number fields take the typed text: empty gives 0, values beyond the limits stay', async () => {
    const { b } = await open();
    fireEvent.change(input('滚动缓冲行数'), { target: { value: '' } });
    expect(screen.getByText('滚动缓冲行数（0）')).toBeTruthy();
    fireEvent.change(input('滚动缓冲行数'), { target: { value: '250000' } });
    fireEvent.change(input('Keep-Alive 间隔'), { target: { value: '15000' } });
    fireEvent.change(input('批量上报间隔'), { target: { value: '1000' } });
    expect(screen.getByText('Keep-Alive 间隔（毫秒，15000）')).toBeTruthy();
    fireEvent.click(screen.getByText('保存设置'));
    fireEvent.click(screen.getByText('保存后台设置'));
    await flush();
    expect(b.called('save_settings')[0].settings).toMatchObject({ scrollback: 250000, keepaliveInterval: 15000 });
    expect(b.called('save_backend_config')[0].config).toMatchObject({ reportInterval: 1000 });
  });

  it('the connection test stores enabled true and the address, and the check box keeps showing off', async () => {
    const { b } = await open({
      get_backend_config: { enabled: false, baseUrl: 'https://old.example' },
      test_backend_connection: { success: true, message: '连接成功: HTTP 200 OK，耗时 12 ms' },
    });
    fireEvent.change(input('后台 API 地址'), { target: { value: 'https://new.example' } });
    fireEvent.click(screen.getByText('测试连接'));
    expect(screen.getByText('测试中...').hasAttribute('disabled')).toBe(true);
    await flush();
    expect(b.called('save_backend_config')).toEqual([{ config: { enabled: true, baseUrl: 'https://new.example' } }]);
    expect(b.called('test_backend_connection')).toHaveLength(1);
    expect(input('启用使用统计上报').checked).toBe(false);
    expect(document.querySelector('.test-result.ok')?.textContent).toBe('✓ 连接成功: HTTP 200 OK，耗时 12 ms');

    b.set('save_backend_config', new Error('保存后台设置失败: 地址必须以 https:// 开头'));
    fireEvent.click(screen.getByText('测试连接'));
    await flush();
    expect(b.called('test_backend_connection')).toHaveLength(1);
    expect(document.querySelector('.test-result.failed')?.textContent).toBe('✗ 保存后台设置失败: 地址必须以 https:// 开头');
    expect(screen.getByText('测试连接').hasAttribute('disabled')).toBe(false);
  });

  it('keeps the saved banner until 2000 ms after the second of two saves', async () => {
    vi.useFakeTimers();
    await open();
    fireEvent.click(screen.getByText('保存设置'));
    await flush();
    expect(screen.queryByText('设置已保存')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1500));
    fireEvent.click(screen.getByText('保存后台设置'));
    await flush();
    await act(async () => vi.advanceTimersByTime(1500));
    expect(screen.queryByText('设置已保存')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(499));
    expect(screen.queryByText('设置已保存')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByText('设置已保存')).toBeNull();
  });

  it('shows a failed save in the error banner and keeps the copy', async () => {
    const { onSettingsChange } = await open({ save_settings: new Error('保存设置失败: disk full') });
    fireEvent.click(screen.getByText('深色'));
    fireEvent.click(screen.getByText('保存设置'));
    await flush();
    expect(document.querySelector('.banner.error')?.textContent).toBe('保存设置失败: disk full');
    expect(screen.queryByText('设置已保存')).toBeNull();
    expect(onSettingsChange).not.toHaveBeenCalled();
  });

  it('shows "加载中..." while loading, and a load failure with "重试" that loads again', async () => {
    let fail = true;
    const { b } = await open({
      get_backend_config: () => {
        if (fail) throw new Error('读取失败');
        return {};
      },
    });
    expect(document.querySelector('.banner.error')?.textContent).toBe('读取失败');
    expect(screen.queryByText('加载中...')).toBeNull();
    expect(screen.queryByText('保存设置')).toBeNull();
    fail = false;
    fireEvent.click(screen.getByText('重试'));
    expect(screen.getByText('加载中...')).toBeTruthy();
    await flush();
    expect(document.querySelector('.banner.error')).toBeNull();
    expect(screen.getByText('保存设置')).toBeTruthy();
    expect(b.called('get_settings')).toHaveLength(2);
  });

  it('closes from the overlay, the × and "关闭", not from clicks inside', async () => {
    const { onClose } = await open();
    fireEvent.click(document.querySelector('.settings-modal')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.modal-overlay')!);
    fireEvent.click(screen.getByText('×'));
    fireEvent.click(screen.getByText('关闭'));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
