import { act, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ListenerRegistry, type UpdateState } from '../bridge/api';
import { fakeBackend } from '../test/fakeBackend';
import { BatchCommandDialog } from '../views/BatchCommandDialog';
import { QuickCommandsDialog } from '../views/QuickCommandsDialog';
import { SettingsDialog } from '../views/SettingsDialog';
import { SftpPanel } from '../views/SftpPanel';
import { TunnelsDialog } from '../views/TunnelsDialog';
import { UpdateDialog } from '../views/UpdateDialog';
import { FOCUS_TERMINAL_EVENT } from '../views/terminal/terminalFocus';

const flush = () => act(async () => {});
const escape = () => fireEvent.keyDown(window, { key: 'Escape' });

const b = fakeBackend({ list_tunnels: [], list_quick_commands: [], get_backend_config: { url: '', enabled: false } });
const updateApi = () => {
  const registry = new ListenerRegistry();
  return { onDownloadProgress: (l: never) => registry.add('p', l), onUpdateError: (l: never) => registry.add('e', l) };
};
const update = (status: UpdateState['status']) => (onClose: () => void) => (
  <UpdateDialog api={updateApi()} state={{ status, info: null, progress: 0 }} onClose={onClose} onCheck={vi.fn()} onDownload={vi.fn()} onInstall={vi.fn()} />
);

describe('Escape', () => {
  it.each<[string, (onClose: () => void) => ReactElement, boolean]>([
    ['closes the tunnels dialog', (onClose) => <TunnelsDialog api={b.api} connId="c" onClose={onClose} />, true],
    ['closes the quick commands dialog', (onClose) => <QuickCommandsDialog api={b.api} onClose={onClose} onExecute={vi.fn()} />, true],
    ['closes the batch command dialog', (onClose) => <BatchCommandDialog api={b.api} connections={[{ id: 'c', name: 'c' }]} onClose={onClose} />, true],
    ['closes the settings dialog', (onClose) => <SettingsDialog api={b.api} onClose={onClose} onSettingsChange={vi.fn()} />, true],
    ['closes the update dialog that offers a version', update('available'), true],
    ['closes the update dialog after an error', update('error'), true],
    // States the dialog offers no way out of.
    ['leaves the update dialog while checking', update('checking'), false],
    ['leaves the update dialog while downloading', update('downloading'), false],
  ])('%s; the dialog takes the keyboard from the terminal behind it', async (_, dialog, closes) => {
    const onClose = vi.fn();
    const terminal = document.body.appendChild(document.createElement('textarea'));
    terminal.focus();
    const view = render(dialog(onClose));
    await flush();
    expect(document.activeElement).not.toBe(terminal);
    expect(document.querySelector('.modal')?.contains(document.activeElement)).toBe(true);
    terminal.remove();
    fireEvent.keyDown(window, { key: 'a' });
    expect(onClose).not.toHaveBeenCalled();
    escape();
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    view.unmount();
  });

  it('closes the SFTP name prompt and not the panel; the key goes to the top dialog only; the terminal gets the keyboard back', async () => {
    let focusAsks = 0;
    const asked = () => (focusAsks += 1);
    window.addEventListener(FOCUS_TERMINAL_EVENT, asked);
    const sftp = fakeBackend({ sftp_list_entries: [] });
    const onClosePanel = vi.fn();
    const onCloseQuick = vi.fn();
    render(<SftpPanel api={sftp.api} connId="c1" onClose={onClosePanel} />);
    await flush();
    fireEvent.click(screen.getByText('新建文件夹', { selector: 'button' }));
    expect(document.querySelector('.sftp-prompt')).not.toBeNull();
    escape();
    expect(document.querySelector('.sftp-prompt')).toBeNull();
    expect(onClosePanel).not.toHaveBeenCalled();
    expect(sftp.called('sftp_mkdir')).toEqual([]);
    expect(focusAsks).toBe(1);

    // A dialog opened over the prompt takes the key first; the prompt is next.
    fireEvent.click(screen.getByText('新建文件夹', { selector: 'button' }));
    const quick = render(<QuickCommandsDialog api={b.api} onClose={onCloseQuick} onExecute={vi.fn()} />);
    await flush();
    escape();
    expect(onCloseQuick).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.sftp-prompt')).not.toBeNull();
    quick.unmount();
    // Not while a dialog is still open.
    expect(focusAsks).toBe(1);
    escape();
    expect(document.querySelector('.sftp-prompt')).toBeNull();
    expect(focusAsks).toBe(2);
    window.removeEventListener(FOCUS_TERMINAL_EVENT, asked);
  });
});
