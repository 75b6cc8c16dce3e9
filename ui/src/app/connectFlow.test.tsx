import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { causeAfter } from './errorText';
import { failedSecret } from './secretPrompt';
import { deferred } from '../test/deferred';
import { fakeBackend } from '../test/fakeBackend';
import { terminals } from '../test/fakeTerminal';
import { preloadViews } from './lazyView';
import { FOCUS_TERMINAL_EVENT } from '../views/terminal/terminalFocus';

vi.mock('@xterm/xterm', async () => ({ Terminal: (await import('../test/fakeTerminal')).FakeTerminal }));
vi.mock('@xterm/addon-fit', async () => ({ FitAddon: (await import('../test/fakeTerminal')).FakeFit }));
vi.mock('@xterm/addon-search', async () => ({ SearchAddon: (await import('../test/fakeTerminal')).FakeSearch }));

const flush = () => act(async () => {});

const base = { id: 's1', name: 'prod', host: 'h', port: 22, username: 'u', authType: 'password', savePassword: false, createdAt: 1, updatedAt: 1 };
const jump = { host: 'j', port: 2222, username: 'ju', authType: 'password' };
const jumpKey = { host: 'j', port: 2222, username: 'ju', authType: 'key', privateKeyPath: '/k/jump' };

function answerPrompt(secret: string, remember = false) {
  const input = document.querySelector('.prompt-dialog input[name="secret"]') as HTMLInputElement;
  fireEvent.change(input, { target: { value: secret } });
  if (remember) fireEvent.click(screen.getByLabelText('记住密码'));
  fireEvent.submit(document.querySelector('.prompt-dialog')!);
}

const promptTitle = () => document.querySelector('.prompt-dialog h3')?.textContent;

/** What a cancelled connect of `id` may answer later. */
const lateAnswers = (id: string): Array<[string, () => Error | string]> => [
  ['the backend gives up', () => new Error('连接已取消')],
  ['the connect had already opened', () => id],
  ['the time limit passes later', () => new Error('SSH 握手失败: Timed out waiting for banner')],
];

/** Two connects in a row, each answered when the test settles it. */
function twoConnects() {
  const first = deferred<string>();
  const second = deferred<string>();
  let calls = 0;
  return { first, second, connect: () => (++calls === 1 ? first.promise : second.promise) };
}

beforeEach(() => {
  terminals.length = 0;
});

// The shell's views load on first use; here they are loaded before the first render.
beforeAll(() => preloadViews());

describe('asking for what a saved session lacks', () => {
  it.each([
    ['a password that is not stored', { ...base }, {}, '输入密码', 'u@h:22', (c: Record<string, unknown>) => c.password],
    ['a locked key whose pass phrase is not stored', { ...base, authType: 'key', privateKeyPath: '/k/id' }, { key_file_needs_passphrase: true },
      '输入私钥口令', '/k/id', (c: Record<string, unknown>) => c.passphrase],
    ['a jump host password that is not stored', { ...base, jumpHost: jump }, { get_session_password: 'pw' }, '输入跳板机密码', 'ju@j:2222',
      (c: Record<string, unknown>) => (c.jumpHost as { password: string }).password],
    ['a jump host key whose pass phrase is not stored', { ...base, jumpHost: jumpKey }, { get_session_password: 'pw', key_file_needs_passphrase: true },
      '输入跳板机私钥口令', '/k/jump', (c: Record<string, unknown>) => (c.jumpHost as { passphrase: string }).passphrase],
  ])('asks for %s, connects with it and remembers it when asked to', async (_, session, answers, title, target, sent) => {
    const b = fakeBackend({ list_sessions: [session], get_session_password: null, get_jump_password: null, get_key_passphrase: null,
      get_jump_key_passphrase: null, key_file_needs_passphrase: false, connect: 'prod', ...answers });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    expect(promptTitle()).toBe(title);
    expect(document.querySelector('.prompt-target')?.textContent).toBe(target);
    expect(b.called('connect')).toEqual([]);
    answerPrompt('typed-secret', true);
    await flush();
    expect(sent(b.called('connect')[0].config as Record<string, unknown>)).toBe('typed-secret');
    const kind = { 输入密码: 'password', 输入私钥口令: 'passphrase', 输入跳板机密码: 'jumpPassword', 输入跳板机私钥口令: 'jumpPassphrase' }[title];
    expect(b.called('remember_session_secret')).toEqual([{ id: 's1', kind, secret: 'typed-secret' }]);

    expect(document.querySelector('.prompt-dialog')).toBeNull();
    expect(document.querySelector('.tab.active')?.textContent).toContain('prod');
  });

  it('cancelling the prompt ends the connect quietly; a refused password is asked for again', async () => {
    const b = fakeBackend({ list_sessions: [base], get_session_password: null });
    let attempts = 0;
    b.set('connect', () => {
      attempts += 1;
      if (attempts === 1) throw new Error('密码认证失败: [Session(-18)] Authentication failed (username/password)');
      return 'prod';
    });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    fireEvent.click(within(document.querySelector('.prompt-dialog') as HTMLElement).getByText('取消'));
    await flush();
    expect(document.querySelector('.prompt-dialog')).toBeNull();
    expect(document.querySelector('.banner')).toBeNull();
    expect(b.called('connect')).toEqual([]);

    fireEvent.click(screen.getByText('prod'));
    await flush();
    answerPrompt('wrong');
    await flush();
    expect(document.querySelector('.prompt-dialog .form-error')?.textContent).toContain('密码认证失败');
    answerPrompt('right');
    await flush();
    expect(b.called('connect').map((c) => (c.config as { password: string }).password)).toEqual(['wrong', 'right']);
    expect(b.called('remember_session_secret')).toEqual([]);
    expect(document.querySelectorAll('.tab')).toHaveLength(1);
  });

  it('a jump host key: the stored pass phrase is used; one refused is asked for again; cancelling ends quietly', async () => {
    const refused = new Error('跳板机私钥认证失败: [Session(-16)] Unable to extract public key from private key file: Wrong passphrase');
    const b = fakeBackend({ list_sessions: [{ ...base, authType: 'key', privateKeyPath: '/k/id', jumpHost: jumpKey }],
      key_file_needs_passphrase: (a: { path: string }) => a.path === '/k/jump', get_jump_key_passphrase: 'stale', connect: refused });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    // Only the jump host's key is locked: its stored pass phrase is sent, and the target's key goes without one.
    const sent = b.called('connect')[0].config as { passphrase?: string; jumpHost: { passphrase: string } };
    expect([sent.passphrase, sent.jumpHost.passphrase]).toEqual([undefined, 'stale']);
    expect(promptTitle()).toBe('输入跳板机私钥口令');
    expect(document.querySelector('.prompt-dialog .form-error')?.textContent).toBe(refused.message);
    expect(screen.getByLabelText('记住密码')).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(document.querySelector('.prompt-dialog')).toBeNull();
    expect(document.querySelector('.banner')).toBeNull();
    expect(b.called('connect')).toHaveLength(1);
    expect(b.called('remember_session_secret')).toEqual([]);
    expect(document.querySelector('.session-item.connecting')).toBeNull();

    // A key that is not locked: a refused login is no question about a pass phrase.
    b.set('key_file_needs_passphrase', false);
    fireEvent.click(screen.getByText('prod'));
    await flush();
    expect(document.querySelector('.prompt-dialog')).toBeNull();
    expect(document.querySelector('.banner')?.textContent).toContain('跳板机私钥认证失败');
  });

  it('a stored password is used without asking; a click on a session that is connecting starts nothing', async () => {
    const pending = deferred<string>();
    const b = fakeBackend({ list_sessions: [base], get_session_password: 'pw', connect: () => pending.promise });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    fireEvent.click(screen.getByText('prod'));
    fireEvent.click(screen.getByText('prod'));
    await flush();
    expect(document.querySelector('.prompt-dialog')).toBeNull();
    expect(b.called('connect')).toHaveLength(1);
    expect(document.querySelector('.session-item.connecting')).not.toBeNull();
    await act(async () => pending.resolve('prod'));
    expect(document.querySelectorAll('.tab')).toHaveLength(1);
    expect(document.querySelector('.session-item.connecting')).toBeNull();
  });

  it('a double click connects once, also when the first click\'s connect is done before the second click', async () => {
    const b = fakeBackend({ list_sessions: [base], get_session_password: 'pw', connect: 'prod' });
    const item = () => document.querySelector('.session-item')!;
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(item(), { detail: 1 });
    await flush();
    expect(document.querySelectorAll('.tab')).toHaveLength(1);
    fireEvent.click(item(), { detail: 2 });
    await flush();
    expect(b.called('connect')).toHaveLength(1);
    // A later single click opens a second tab.
    fireEvent.click(item(), { detail: 1 });
    await flush();
    expect(b.called('connect')).toHaveLength(2);
  });

  it('from the keyboard: Enter or Space on a saved session connects it; Enter on its edit button does not', async () => {
    const b = fakeBackend({ list_sessions: [base], get_session_password: 'pw', connect: 'prod' });
    render(<App api={b.api} />);
    await flush();
    const item = document.querySelector('.session-item') as HTMLElement;
    expect(item.tabIndex).toBe(0);
    fireEvent.keyDown(screen.getByTitle('编辑'), { key: 'Enter' });
    fireEvent.keyDown(item, { key: 'a' });
    await flush();
    expect(b.called('connect')).toEqual([]);
    fireEvent.keyDown(item, { key: 'Enter' });
    await flush();
    expect(b.called('connect')).toHaveLength(1);
    fireEvent.keyDown(document.querySelector('.session-item')!, { key: ' ' });
    await flush();
    expect(document.querySelectorAll('.tab')).toHaveLength(2);
  });

  it.each(lateAnswers('prod'))('a one-click connect is cancelled from its sidebar item; its late answer shows nothing (%s); the next click connects', async (_, late) => {
    const { first, second, connect } = twoConnects();
    const b = fakeBackend({ list_sessions: [base], get_session_password: 'pw', connect });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<App api={b.api} />);
    await flush();
    expect(document.querySelector('.session-cancel')).toBeNull();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    expect(b.called('connect')).toHaveLength(1);
    const focusAsked = vi.fn();
    window.addEventListener(FOCUS_TERMINAL_EVENT, focusAsked);
    fireEvent.click(screen.getByTitle('取消连接'));
    window.removeEventListener(FOCUS_TERMINAL_EVENT, focusAsked);
    // The keyboard goes back to the terminal.
    expect(focusAsked).toHaveBeenCalledTimes(1);
    expect(b.called('disconnect')).toEqual([{ id: 'prod' }]);
    expect(document.querySelector('.session-item.connecting')).toBeNull();
    expect(document.querySelector('.session-cancel')).toBeNull();
    // Clicked again at once: a new connect under the same id, pulsing until it answers.
    fireEvent.click(screen.getByText('prod'));
    await flush();
    expect(b.called('connect').map((a) => (a.config as { id: string }).id)).toEqual(['prod', 'prod']);
    const answer = late();
    await act(async () => (answer instanceof Error ? first.reject(answer) : first.resolve(answer)));
    expect(document.querySelectorAll('.tab')).toHaveLength(0);
    expect(document.querySelector('.banner')).toBeNull();
    expect(document.querySelector('.session-item.connecting')).not.toBeNull();
    expect(logged).not.toHaveBeenCalled();
    await act(async () => second.resolve('prod'));
    expect([...document.querySelectorAll('.tab-name')].map((t) => t.textContent)).toEqual(['prod']);
    expect(document.querySelector('.session-item.connecting')).toBeNull();
    // The cancelled connect's id was disconnected once, never again: it now names the new tab.
    expect(b.called('disconnect')).toEqual([{ id: 'prod' }]);
    logged.mockRestore();
  });

  it('a connected session offers no cancel while its password is being remembered: the open tab is not the cancel\'s to end', async () => {
    const remembering = deferred<null>();
    const b = fakeBackend({ list_sessions: [base], get_session_password: null, connect: 'prod', remember_session_secret: () => remembering.promise });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    answerPrompt('typed-secret', true);
    await flush();
    expect(b.called('remember_session_secret')).toHaveLength(1);
    expect(document.querySelectorAll('.tab')).toHaveLength(1);
    expect(document.querySelector('.session-cancel')).toBeNull();
    await act(async () => remembering.resolve(null));
    expect(b.called('disconnect')).toEqual([]);
  });

  it('a one-click connect cancelled while its stored password is looked up is never asked of the backend', async () => {
    const stored = deferred<string>();
    const b = fakeBackend({ list_sessions: [base], get_session_password: () => stored.promise, connect: 'prod' });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    fireEvent.click(screen.getByTitle('取消连接'));
    await act(async () => stored.resolve('pw'));
    expect(b.called('connect')).toEqual([]);
    expect(b.called('disconnect')).toEqual([]);
    expect(document.querySelectorAll('.tab')).toHaveLength(0);
    expect(document.querySelector('.session-item.connecting')).toBeNull();
  });

  it('tells which secret a refused login is about', () => {
    expect(failedSecret('密码认证失败: [Session(-18)] x')).toBe('password');
    expect(failedSecret('跳板机密码认证失败: [Session(-18)] x')).toBe('jumpPassword');
    expect(failedSecret('私钥认证失败: [Session(-16)] Wrong passphrase')).toBe('passphrase');
    expect(failedSecret('跳板机私钥认证失败: [Session(-16)] Wrong passphrase')).toBe('jumpPassphrase');
    expect(failedSecret('连接失败: Connection refused (os error 111)')).toBeNull();
  });
});

describe('editing a saved session', () => {
  const saved = { ...base, savePassword: true, jumpHost: jump };

  it('starts at "with-pass" and keeps the stored passwords when saved unchanged; "no-pass" removes them', async () => {
    const b = fakeBackend({ list_sessions: [saved], get_session_password: 'pw', get_jump_password: 'jpw', connect: 'prod' });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByTitle('编辑'));
    const checked = () => (document.querySelector('.save-card.selected .save-title') as HTMLElement).textContent;
    expect(checked()).toBe('保存连接和密码，一键连接');
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(b.called('connect')[0].config).toMatchObject({ password: 'pw', jumpHost: { password: 'jpw' } });
    expect(b.called('save_session')[0].session).toMatchObject({ id: 's1', savePassword: true, password: 'pw', jumpHost: { password: 'jpw' } });

    fireEvent.click(screen.getByTitle('编辑'));
    fireEvent.click(screen.getByText('保存连接，每次手动输密码'));
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(b.called('save_session')[1].session).toMatchObject({ id: 's1', savePassword: false });
  });

  it('keeps the stored pass phrase of a locked jump host key when saved unchanged', async () => {
    const b = fakeBackend({ list_sessions: [{ ...saved, jumpHost: jumpKey }], get_session_password: 'pw', get_jump_key_passphrase: 'jpp',
      key_file_needs_passphrase: true, connect: 'prod' });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByTitle('编辑'));
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(document.querySelector('.prompt-dialog')).toBeNull();
    expect(b.called('connect')[0].config).toMatchObject({ jumpHost: { privateKeyPath: '/k/jump', passphrase: 'jpp' } });
    expect(b.called('save_session')[0].session).toMatchObject({ savePassword: true, jumpHost: { passphrase: 'jpp' } });
  });

  it('keeps the certificates of the key and of the jump host key: shown, sent, saved, and taken out with 清除', async () => {
    const certified = { ...base, authType: 'key', privateKeyPath: '/k/id', certificatePath: '/k/id-cert.pub',
      jumpHost: { ...jumpKey, certificatePath: '/k/jump-cert.pub' } };
    const b = fakeBackend({ list_sessions: [certified], connect: 'prod' });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('prod'));
    await flush();
    expect(b.called('connect')[0].config).toMatchObject({ private_key_path: '/k/id', certificate_path: '/k/id-cert.pub',
      jumpHost: { privateKeyPath: '/k/jump', certificatePath: '/k/jump-cert.pub' } });

    fireEvent.click(screen.getByTitle('编辑'));
    const field = (name: string) => document.querySelector(`.connect-dialog input[name="${name}"]`) as HTMLInputElement;
    expect(field('certPath').value).toBe('/k/id-cert.pub');
    expect(field('jumpCertPath').value).toBe('/k/jump-cert.pub');
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(b.called('save_session')[0].session).toMatchObject({ certificatePath: '/k/id-cert.pub',
      jumpHost: { certificatePath: '/k/jump-cert.pub' } });

    fireEvent.click(screen.getByTitle('编辑'));
    fireEvent.click(screen.getAllByText('清除')[0]);
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    const saved = b.called('save_session')[1].session as Record<string, unknown>;
    expect(saved).not.toHaveProperty('certificatePath');
    expect(saved).toMatchObject({ jumpHost: { certificatePath: '/k/jump-cert.pub' } });
    expect(b.called('connect')[2].config).not.toHaveProperty('certificate_path');
  });

  it('asks for a password that is neither typed nor stored', async () => {
    const b = fakeBackend({ list_sessions: [base], get_session_password: null, connect: 'prod' });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByTitle('编辑'));
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(promptTitle()).toBe('输入密码');
    expect(screen.queryByLabelText('记住密码')).toBeNull();
    answerPrompt('typed');
    await flush();
    expect(b.called('connect')[0].config).toMatchObject({ password: 'typed' });
  });
});

describe('the connection dialog', () => {
  function openAndFill(host = 'h') {
    fireEvent.click(screen.getByText('＋ 新建连接'));
    fireEvent.change(document.querySelector('.connect-dialog input[name="host"]')!, { target: { value: host } });
  }

  it('cancelling a running connect disconnects it and drops its late answer; the submit cannot connect twice', async () => {
    const pending = deferred<string>();
    const b = fakeBackend({ connect: () => pending.promise });
    render(<App api={b.api} />);
    await flush();
    openAndFill();
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(b.called('connect')).toHaveLength(1);
    // Escape leaves the dialog alone while the connect runs.
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.connect-dialog')).not.toBeNull();
    fireEvent.click(screen.getByText('取消'));
    expect(b.called('disconnect')).toEqual([{ id: 'root@h' }]);
    expect(document.querySelector('.connect-dialog')).toBeNull();
    await act(async () => pending.resolve('root@h'));
    expect(document.querySelectorAll('.tab')).toHaveLength(0);
    expect(document.querySelector('.banner')).toBeNull();
    // The backend ends a connect that answers after the cancel: the page does not disconnect that id
    // again, which by now may name the next connection.
    expect(b.called('disconnect')).toEqual([{ id: 'root@h' }]);
  });

  it.each(lateAnswers('root@h'))('a cancelled connect whose answer comes later shows nothing (%s); the next connect is left alone', async (_, late) => {
    const { first, second, connect } = twoConnects();
    const b = fakeBackend({ connect });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<App api={b.api} />);
    await flush();
    openAndFill();
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    fireEvent.click(screen.getByText('取消'));
    // The user tries again at once, under the same name.
    openAndFill();
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(b.called('connect').map((a) => (a.config as { id: string }).id)).toEqual(['root@h', 'root@h']);
    const answer = late();
    await act(async () => (answer instanceof Error ? first.reject(answer) : first.resolve(answer)));
    expect(document.querySelector('.banner')).toBeNull();
    expect(document.querySelector('.connect-dialog')).not.toBeNull();
    expect(document.querySelector('.connect-dialog button[type="submit"]')?.textContent).toBe('连接中…');
    expect(logged).not.toHaveBeenCalled();
    expect(b.called('disconnect')).toEqual([{ id: 'root@h' }]);
    await act(async () => second.resolve('root@h'));
    expect([...document.querySelectorAll('.tab-name')].map((t) => t.textContent)).toEqual(['root@h']);
    expect(b.called('disconnect')).toEqual([{ id: 'root@h' }]);
    logged.mockRestore();
  });

  it('a connect cancelled while its key file is looked at is never asked of the backend', async () => {
    const locked = deferred<boolean>();
    const b = fakeBackend({ key_file_needs_passphrase: () => locked.promise, connect: 'x' });
    render(<App api={b.api} />);
    await flush();
    openAndFill();
    fireEvent.click(screen.getByText('私钥文件'));
    b.set('select_key_file', '/k/id');
    fireEvent.click(screen.getAllByText('浏览')[0]);
    await flush();
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(b.called('key_file_needs_passphrase')).toHaveLength(1);
    fireEvent.click(screen.getByText('取消'));
    await act(async () => locked.resolve(false));
    expect(b.called('connect')).toEqual([]);
    expect(b.called('disconnect')).toEqual([]);
    expect(document.querySelector('.connect-dialog')).toBeNull();
    expect(document.querySelector('.banner')).toBeNull();
  });

  it('Escape closes the dialog; the page checks the fields in its own words', async () => {
    const b = fakeBackend();
    render(<App api={b.api} />);
    await flush();
    openAndFill('');
    expect((document.querySelector('.connect-dialog') as HTMLFormElement).noValidate).toBe(true);
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    expect(document.querySelector('.form-error')?.textContent).toBe('主机地址不能为空');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.connect-dialog')).toBeNull();
  });

  it('shows the cause once, without the backend repeating the banner\'s words, and brings it into sight', async () => {
    const shown: Element[] = [];
    const before = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      shown.push(this);
    };
    const b = fakeBackend({ connect: new Error('连接失败: Connection refused (os error 111)') });
    render(<App api={b.api} />);
    await flush();
    openAndFill();
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    expect(document.querySelector('.banner')?.textContent).toBe('连接失败：连接被拒绝（对方端口未开放）');
    expect(document.querySelector('.banner')?.getAttribute('title')).toBe('连接失败: Connection refused (os error 111)');
    // The dialog may be taller than the window: its error and buttons are scrolled into sight.
    expect(shown).toContain(document.querySelector('.connect-dialog .actions'));
    Element.prototype.scrollIntoView = before;
    expect(causeAfter('连接失败', 'SSH 握手失败: x')).toBe('SSH 握手失败: x');
    expect(causeAfter('连接失败', '连接失败：y')).toBe('y');
  });
});

describe('tabs and terminals', () => {
  it('an error marks the tab failed; the terminal takes the focus on connect and on selection', async () => {
    let n = 0;
    const b = fakeBackend({ connect: () => `c${++n}` });
    render(<App api={b.api} />);
    await flush();
    for (const host of ['a', 'b']) {
      fireEvent.click(screen.getByText('＋ 新建连接'));
      fireEvent.change(document.querySelector('.connect-dialog input[name="host"]')!, { target: { value: host } });
      fireEvent.submit(document.querySelector('.connect-dialog')!);
      await flush();
    }
    await waitFor(() => expect(terminals[1].focused).toBeGreaterThan(0));
    const before = terminals[0].focused;
    fireEvent.click(screen.getByText('root@a'));
    await waitFor(() => expect(terminals[0].focused).toBeGreaterThan(before));

    act(() => b.emit('shell-message', { id: 'c1', type: 'error', error: 'x' }));
    expect(document.querySelector('.tab.active .st-dot')?.className).toBe('st-dot st-closed');
    expect(document.querySelectorAll('.st-connected')).toHaveLength(1);

    // With tabs left but none active the welcome text is back.
    fireEvent.click(document.querySelector('.tab.active .tab-close')!);
    expect(document.querySelector('.welcome')).not.toBeNull();
  });

  it('the tab bar shows the active tab and scrolls with the vertical wheel', async () => {
    const shown: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      shown.push(this.textContent ?? '');
    };
    const b = fakeBackend({ connect: (a: Record<string, unknown>) => (a.config as { id: string }).id });
    render(<App api={b.api} />);
    await flush();
    for (let i = 0; i < 2; i += 1) {
      fireEvent.click(screen.getByText('＋ 新建连接'));
      fireEvent.change(document.querySelector('.connect-dialog input[name="host"]')!, { target: { value: 'same' } });
      fireEvent.submit(document.querySelector('.connect-dialog')!);
      await flush();
    }
    expect([...document.querySelectorAll('.tab-name')].map((t) => t.textContent)).toEqual(['root@same', 'root@same (2)']);
    expect(shown.at(-1)).toContain('root@same (2)');
    const bar = document.querySelector('.tab-bar') as HTMLElement;
    fireEvent.wheel(bar, { deltaY: 120 });
    expect(bar.scrollLeft).toBe(120);
  });

  it('copies and pastes through the desktop clipboard, and has its own context menu and find', async () => {
    const b = fakeBackend({ connect: 'c1', clipboard_read_text: 'pasted text' });
    render(<App api={b.api} />);
    await flush();
    fireEvent.click(screen.getByText('＋ 新建连接'));
    fireEvent.change(document.querySelector('.connect-dialog input[name="host"]')!, { target: { value: 'h' } });
    fireEvent.submit(document.querySelector('.connect-dialog')!);
    await flush();
    const t = terminals[0];
    act(() => b.emit('shell-message', { id: 'c1', type: 'data', data: 'needle in output' }));
    const key = (init: KeyboardEventInit) => t.keys!(new KeyboardEvent('keydown', init));

    t.selection = 'chosen';
    expect(key({ ctrlKey: true, shiftKey: true, code: 'KeyC' })).toBe(false);
    expect(key({ ctrlKey: true, code: 'KeyC' })).toBe(true);
    expect(key({ ctrlKey: true, shiftKey: true, code: 'KeyV' })).toBe(false);
    expect(key({ shiftKey: true, code: 'Insert' })).toBe(false);
    await flush();
    expect(b.called('clipboard_write_text')).toEqual([{ text: 'chosen' }]);
    expect(t.pasted).toEqual(['pasted text', 'pasted text']);
    expect(b.called('send_input')).toContainEqual({ id: 'c1', data: 'pasted text' });

    // Enter pressed before the clipboard answered still comes after the pasted text.
    const clipboard = deferred<string>();
    b.set('clipboard_read_text', () => clipboard.promise);
    key({ ctrlKey: true, shiftKey: true, code: 'KeyV' });
    t.input?.('\r');
    await act(async () => clipboard.resolve('late'));
    expect(b.called('send_input').slice(-2)).toEqual([{ id: 'c1', data: 'late' }, { id: 'c1', data: '\r' }]);

    fireEvent.contextMenu(document.querySelector('.terminal')!, { clientX: 10, clientY: 10 });
    const items = [...document.querySelectorAll('.context-menu .menu-item')].map((i) => i.firstChild?.textContent);
    expect(items).toEqual(['复制', '粘贴', '全选', '清屏', '查找…']);
    fireEvent.click(screen.getByText('清屏'));
    expect(t.cleared).toBe(1);
    expect(document.querySelector('.context-menu')).toBeNull();

    fireEvent.contextMenu(document.querySelector('.terminal')!, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByText('查找…'));
    await flush();
    const find = document.querySelector('.find-bar input') as HTMLInputElement;
    fireEvent.change(find, { target: { value: 'needle' } });
    expect(document.querySelector('.find-missing')).toBeNull();
    fireEvent.change(find, { target: { value: 'haystack' } });
    expect(document.querySelector('.find-missing')?.textContent).toBe('无匹配');
    fireEvent.keyDown(find, { key: 'Escape' });
    expect(document.querySelector('.find-bar')).toBeNull();
  });
});

describe('a damaged sessions file', () => {
  it('shows a lasting banner with the file and its place until the user starts a new list', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const b = fakeBackend({ list_sessions: new Error('会话文件已损坏: /data/com.sshtarvel.app/sessions.json'),
      start_new_session_list: '/data/com.sshtarvel.app/sessions.json.damaged-20261213-170000' });
    render(<App api={b.api} />);
    await flush();
    act(() => vi.advanceTimersByTime(10000));
    const banner = document.querySelector('.file-banner')?.textContent ?? '';
    expect(banner).toContain('sessions.json');
    expect(banner).toContain('/data/com.sshtarvel.app');
    expect(screen.queryByText('还没有会话')).toBeNull();
    expect(b.called('start_new_session_list')).toEqual([]);

    b.set('list_sessions', []);
    fireEvent.click(screen.getByText('另起新列表（旧文件保留在旁边）'));
    await flush();
    expect(b.called('start_new_session_list')).toHaveLength(1);
    expect(document.querySelector('.file-banner')).toBeNull();
    expect(document.querySelector('.banner.ok')?.textContent).toContain('sessions.json.damaged-20261213-170000');
    vi.useRealTimers();
  });
});
