import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { App } from './App';
import { deferred } from '../test/deferred';
import { fakeBackend } from '../test/fakeBackend';
import { preloadViews } from './lazyView';

const flush = () => act(async () => {});

const session = { id: 's1', name: 'prod', host: 'h', port: 22, username: 'u', authType: 'password', savePassword: false, createdAt: 1, updatedAt: 1 };
const firstUse = { id: 'q1', connId: 'prod', host: 'h', port: 22, jumpHost: false, keyType: 'ssh-ed25519', fingerprint: 'SHA256:presented' };
const recorded = { keyType: 'ssh-ed25519', fingerprint: 'SHA256:recorded', file: '/data/known_hosts', line: 2, replaceable: true };
const changed = { ...firstUse, id: 'q2', recorded };

const dialog = () => document.querySelector('.host-key-dialog') as HTMLElement | null;
const button = (name: string) => dialog()?.querySelector(`button[name="${name}"]`) as HTMLButtonElement | null;

/** The app connecting a saved session whose connect waits; the backend's host-key question comes in `prompt`. */
async function connecting() {
  const connect = deferred<string>();
  const b = fakeBackend({ list_sessions: [session], get_session_password: 'pw', connect: () => connect.promise, answer_host_key: null });
  render(<App api={b.api} />);
  await flush();
  fireEvent.click(screen.getByText('prod'));
  await flush();
  const prompt = async (p: unknown) => {
    await act(async () => b.emit('host-key-prompt', p));
    await flush();
  };
  return { b, connect, prompt };
}

beforeAll(() => preloadViews());

describe('host-key questions while connecting', () => {
  it('the connect asks for them', async () => {
    const { b } = await connecting();
    expect(b.called('connect')[0].config).toMatchObject({ askHostKey: true });
  });

  it.each([
    ['信任并记住', 'trust'],
    ['仅本次', 'once'],
    ['取消', 'cancel'],
  ])('a first use shows the host, key type and fingerprint; "%s" answers %s and closes', async (label, answer) => {
    const { b, prompt } = await connecting();
    await prompt(firstUse);
    expect(dialog()?.textContent).toContain('首次连接此服务器');
    expect(dialog()?.textContent).toContain('h:22');
    expect(dialog()?.textContent).toContain('ssh-ed25519');
    expect(dialog()?.textContent).toContain('SHA256:presented');
    // The safe default has the keyboard: trusting a first key is the ordinary answer.
    expect(document.activeElement).toBe(button('trust'));
    fireEvent.click(within(dialog()!).getByText(label));
    await flush();
    expect(b.called('answer_host_key')).toEqual([{ id: 'q1', answer }]);
    expect(dialog()).toBeNull();
  });

  it('Escape cancels a first use', async () => {
    const { b, prompt } = await connecting();
    await prompt(firstUse);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await flush();
    expect(b.called('answer_host_key')).toEqual([{ id: 'q1', answer: 'cancel' }]);
    expect(dialog()).toBeNull();
  });

  it('a changed key shows both fingerprints and where; replacing takes a second, explicit click', async () => {
    const { b, prompt } = await connecting();
    await prompt(changed);
    const text = dialog()?.textContent ?? '';
    expect(text).toContain('警告：服务器的主机密钥已变更');
    expect(text).toContain('SHA256:recorded');
    expect(text).toContain('SHA256:presented');
    expect(text).toContain('记录于 /data/known_hosts 第 2 行');
    // Cancel has the keyboard, and Enter does nothing on any of its buttons.
    expect(document.activeElement).toBe(button('cancel'));
    for (const name of ['cancel', 'replace']) expect(fireEvent.keyDown(button(name)!, { key: 'Enter' })).toBe(false);
    fireEvent.click(button('replace')!);
    await flush();
    expect(b.called('answer_host_key')).toEqual([]);
    expect(dialog()?.querySelector('.host-key-replace-warning')?.textContent).toContain('SHA256:presented');
    expect(document.activeElement).toBe(button('back'));
    expect(fireEvent.keyDown(button('confirm-replace')!, { key: 'Enter' })).toBe(false);
    fireEvent.click(button('back')!);
    await flush();
    expect(button('confirm-replace')).toBeNull();
    fireEvent.click(button('replace')!);
    await flush();
    fireEvent.click(button('confirm-replace')!);
    await flush();
    expect(b.called('answer_host_key')).toEqual([{ id: 'q2', answer: 'replace' }]);
    expect(dialog()).toBeNull();
  });

  it('a changed key the program cannot replace offers only cancel, naming the file and line to edit', async () => {
    const { b, prompt } = await connecting();
    await prompt({ ...changed, recorded: { ...recorded, file: '/root/.ssh/known_hosts', line: 9, replaceable: false } });
    expect(button('replace')).toBeNull();
    expect(dialog()?.querySelector('.host-key-edit')?.textContent).toContain('/root/.ssh/known_hosts 第 9 行');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await flush();
    expect(b.called('answer_host_key')).toEqual([{ id: 'q2', answer: 'cancel' }]);
  });

  it('the jump host is asked first, then the target; a question the backend ends closes unanswered', async () => {
    const { b, prompt } = await connecting();
    await prompt({ ...firstUse, id: 'j', jumpHost: true, port: 2222 });
    await prompt({ ...firstUse, id: 't' });
    expect(dialog()?.textContent).toContain('首次连接此跳板机');
    fireEvent.click(button('once')!);
    await flush();
    expect(dialog()?.textContent).toContain('首次连接此服务器');
    await act(async () => b.emit('host-key-prompt-closed', { id: 't', connId: 'prod', reason: 'cancelled' }));
    await flush();
    expect(dialog()).toBeNull();
    expect(b.called('answer_host_key')).toEqual([{ id: 'j', answer: 'once' }]);
  });
});
