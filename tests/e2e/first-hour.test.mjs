// A new user's first hour in the real window, with real key and mouse events: the terminal has the
// keyboard as soon as it opens, a session saved without its password asks for it, an edit keeps the
// stored password, copy and paste go through the desktop's clipboard, Escape closes the dialog, and a
// damaged session list is shown and left alone. (The clipboard test comes after the typing into
// dialogs: after its key chords WebKitWebDriver was seen typing capital letters as small ones.)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ELEMENT, openWindow, testServers } from './webdriver.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const TAB = '\uE004';

const dataHome = mkdtempSync(join(tmpdir(), 'tarvel-e2e-first-hour-'));
let win;
after(async () => {
  await win?.close();
});

const screenText = `return [...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')].map((r) => r.textContent).join('\\n');`;
const screenHas = (text) => win.until(`return (() => {${screenText}})().includes(args[0]);`, 20000, text);
const terminalHasFocus = `return document.activeElement?.classList.contains('xterm-helper-textarea') &&
  !!document.activeElement.closest('.terminal-pane.active');`;

/** The text of the desktop's CLIPBOARD selection, read by another X client. */
function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return ''; // nothing on the clipboard yet
  }
}

test('connect through the dialog and type at once, without a click into the terminal', { timeout: 90000 }, async () => {
  const env = await testServers();
  win = await openWindow({ dataHome });
  await win.click(await win.waitFor('.new-btn'));
  await win.fillConnectDialog({ name: 'no-pass', host: '127.0.0.1', port: env.SSHD_PORT, username: env.USER, password: env.PASSWORD });
  await win.chooseSave('保存连接，每次手动输密码');
  // The dark theme draws its form controls dark.
  const scheme = await win.run(`return getComputedStyle(document.documentElement).colorScheme;`);
  assert.equal(scheme.ok, 'dark');
  await win.run(`await new Promise((r) => setTimeout(r, 300)); return null;`);
  await win.screenshot('dark-dialog-radios.png');
  await win.click(await win.find('.connect-dialog button[type="submit"]'));
  await win.until(`return document.querySelector('.connect-dialog') === null && !!document.querySelector('.tab.active');`);
  await screenHas('$');
  await win.until(terminalHasFocus);
  await win.keys(`echo typed-$((6*7))${ENTER}`);
  await screenHas('typed-42');
  const saved = await win.run(`return await window.api.listSessions();`);
  assert.equal(saved.ok[0].savePassword, false);
});

test('Escape closes the dialogs and the keyboard goes back to the terminal', { timeout: 60000 }, async () => {
  await win.click(await win.find('.new-btn'));
  await win.waitFor('.connect-dialog');
  await win.keys(ESCAPE);
  await win.until(`return document.querySelector('.connect-dialog') === null;`);
  await win.until(terminalHasFocus);
  // The tool dialogs too, opened from the keyboard: they take the keys, so what is typed at them
  // never reaches the terminal behind.
  for (const [chord, dialog] of [[[CTRL, SHIFT, 'q'], '.quick-commands-dialog'], [[CTRL, ','], '.settings-modal']]) {
    await win.keys(chord);
    await win.waitFor(dialog);
    await win.until(`return !!document.activeElement?.closest(args[0]);`, 5000, dialog);
    await win.keys('zqz');
    await win.keys(ESCAPE);
    await win.until(`return document.querySelector(args[0]) === null;`, 5000, dialog);
    await win.until(terminalHasFocus);
  }
  await win.keys(`echo after-dialogs${ENTER}`);
  await screenHas('after-dialogs');
  assert.ok(!(await win.run(screenText)).ok.includes('zqz'));
});

test('a session saved without its password asks for it and connects', { timeout: 90000 }, async () => {
  const env = await testServers();
  await win.click(await win.find('.session-item'));
  await win.waitFor('.prompt-dialog input[name="secret"]');
  assert.equal((await win.run(`return document.querySelector('.prompt-dialog h3').textContent;`)).ok, '输入密码');
  await win.until(`return document.activeElement?.name === 'secret';`);
  await win.screenshot('password-prompt.png');
  await win.keys(`${env.PASSWORD}${ENTER}`);
  await win.until(`return document.querySelectorAll('.tab').length === 2 && !document.querySelector('.prompt-dialog');`);
  await screenHas('$');
  await win.until(terminalHasFocus);
  await win.keys(`echo asked-$((5*5))${ENTER}`);
  await screenHas('asked-25');
  // Not remembered without "记住密码".
  const stored = await win.run(`return await window.api.getSessionPassword((await window.api.listSessions())[0].id);`);
  assert.equal(stored.ok, null);
});

test('editing a session saved with its password keeps it', { timeout: 90000 }, async () => {
  const env = await testServers();
  const item = await win.find('.session-item');
  await win.hover(item);
  await win.click(await win.find('.session-item button[title="编辑"]'));
  await win.waitFor('.connect-dialog');
  // Saved now with the password typed once more.
  await win.type(await win.find('.connect-dialog input[name="password"]'), env.PASSWORD);
  const typed = await win.run(`return document.querySelector('.connect-dialog input[name="password"]').value;`);
  assert.equal(typed.ok, env.PASSWORD);
  await win.chooseSave('保存连接和密码，一键连接');
  await win.click(await win.find('.connect-dialog button[type="submit"]'));
  await win.until(`return document.querySelector('.connect-dialog') === null && document.querySelectorAll('.tab').length === 3;`);

  // The list is read again after the save, which follows the connect.
  await win.until(`return (await window.api.listSessions())[0].savePassword === true;`);
  await win.run(`await new Promise((r) => setTimeout(r, 500)); return null;`);
  // Edited again and saved unchanged: the form starts at "with-pass" with an empty password field.
  await win.hover(await win.find('.session-item'));
  await win.click(await win.find('.session-item button[title="编辑"]'));
  await win.waitFor('.connect-dialog');
  const start = await win.run(`return [document.querySelector('.save-card.selected .save-title').textContent,
    document.querySelector('.connect-dialog input[name="password"]').value];`);
  assert.deepEqual(start.ok, ['保存连接和密码，一键连接', '']);
  await win.click(await win.find('.connect-dialog button[type="submit"]'));
  await win.until(`return document.querySelector('.connect-dialog') === null && document.querySelectorAll('.tab').length === 4;`);
  await screenHas('$');
  const id = (await win.run(`return (await window.api.listSessions())[0].id;`)).ok;
  assert.equal((await win.run(`return await window.api.getSessionPassword(args[0]);`, id)).ok, env.PASSWORD);
  // Two tabs of one name are told apart.
  const labels = await win.run(`return [...document.querySelectorAll('.tab .tab-name')].map((t) => t.textContent);`);
  assert.deepEqual(labels.ok, ['no-pass', 'no-pass (2)', 'no-pass (3)', 'no-pass (4)']);
  // And now one click connects without a question.
  await win.click(await win.find('.session-item'));
  await win.until(`return document.querySelectorAll('.tab').length === 5 && !document.querySelector('.prompt-dialog');`);
  await screenHas('$');
  await win.until(terminalHasFocus);
});

test('Ctrl+Shift+C copies and Ctrl+Shift+V pastes through the desktop clipboard; the menu is the program\'s own', { timeout: 90000 }, async () => {
  await win.keys(`clear; echo clip-$((3*11))${ENTER}`);
  await screenHas('clip-33');
  await win.mouse(await win.find('.terminal-pane.active .terminal'), 2);
  await win.waitFor('.context-menu');
  const items = await win.run(`return [...document.querySelectorAll('.context-menu .menu-item')].map((i) => i.firstChild.textContent);`);
  assert.deepEqual(items.ok, ['复制', '粘贴', '全选', '清屏', '查找…']);
  await win.screenshot('terminal-context-menu.png');
  await win.click(await win.find('.context-menu .menu-item:nth-child(3)'));
  await win.until(`return document.querySelector('.context-menu') === null;`);
  await win.keys([CTRL, SHIFT, 'c']);
  for (let i = 0; i < 50 && !clipboard().includes('clip-33'); i++) await new Promise((r) => setTimeout(r, 100));
  assert.match(clipboard(), /clip-33/);

  // Another program puts text on the clipboard; the terminal pastes it.
  const owner = spawn('xclip', ['-i', '-selection', 'clipboard'], { stdio: ['pipe', 'ignore', 'ignore'] });
  owner.stdin.end('echo pasted-$((4*11))');
  await new Promise((r) => owner.once('exit', r));
  assert.equal(clipboard(), 'echo pasted-$((4*11))');
  await win.keys([CTRL, SHIFT, 'v'], ENTER);
  await screenHas('pasted-44');
  // Pasted once: the web view's own paste did not add a second copy.
  const copies = await win.run(`return (() => {${screenText}})().split('echo pasted-$((4*11))').length - 1;`);
  assert.equal(copies.ok, 1);
  await win.keys('clear', ENTER);
  // Cleared first, so that what follows is not found on the old screen.
  await win.until(`return !(() => {${screenText}})().includes('pasted-44');`);
  await win.keys([SHIFT, '\uE016'], ENTER);
  await screenHas('pasted-44');
  // Find in the scrollback, and back to the terminal with Escape.
  await win.keys([CTRL, SHIFT, 'g']);
  await win.waitFor('.find-bar input');
  await win.keys('pasted-44');
  await win.until(`return !document.querySelector('.find-missing');`);
  await win.keys(ESCAPE);
  await win.until(`return !document.querySelector('.find-bar');`);
  await win.until(terminalHasFocus);
});

test('at 800×600 the tab bar keeps the active tab in sight and the mouse wheel scrolls it', { timeout: 120000 }, async () => {
  await win.cmd('POST', '/window/rect', { width: 800, height: 600 });
  await win.until(`return window.innerWidth <= 800 && window.innerHeight <= 600;`);
  const tabCount = async () => (await win.run(`return document.querySelectorAll('.tab').length;`)).ok;
  const inSight = `const bar = document.querySelector('.tab-bar').getBoundingClientRect();
    const tab = document.querySelector('.tab.active').getBoundingClientRect();
    return tab.left >= bar.left - 1 && tab.right <= bar.right + 1;`;
  // Each new tab, opened by a click on the saved session, becomes active and comes into sight. The
  // first is a double click: it opens one tab, also when the connect is done before its second click.
  for (let i = 0; i < 5; i++) {
    const count = await tabCount();
    const item = await win.find('.session-item');
    if (i === 0) await win.mouse(item, 0, 2);
    else await win.click(item);
    await win.until(`return document.querySelectorAll('.tab').length === ${count + 1} &&
      document.querySelector('.tab.active') === document.querySelector('.tab:last-child');`);
    await win.until(inSight, 5000);
    // Past the desktop's double-click time, so that the next click is a click of its own.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await tabCount(), count + 1);
  }
  const bar = await win.find('.tab-bar');
  const scroll = `const b = document.querySelector('.tab-bar'); return [b.scrollLeft, b.scrollWidth, b.clientWidth];`;
  const [atEnd, width, shown] = (await win.run(scroll)).ok;
  assert.ok(width > 2 * shown, `${await tabCount()} tabs, ${width} px in ${shown} px`);
  assert.ok(atEnd >= width - shown - 1, `scrolled to ${atEnd} of ${width - shown}`);
  await win.run(`await new Promise((r) => setTimeout(r, 300)); return null;`);
  await win.screenshot('tab-bar-800x600.png');
  // A narrow tab cuts the name, not the number that tells it from its namesakes.
  const number = await win.run(`const tab = document.querySelector('.tab.active'); const n = tab.querySelector('.tab-number');
    return [n?.textContent, !!n && n.getBoundingClientRect().right <= tab.querySelector('.tab-close').getBoundingClientRect().left];`);
  assert.deepEqual(number.ok, [` (${await tabCount()})`, true]);

  // A real vertical wheel turn over the bar moves it sideways.
  const wheel = (deltaY) => win.cmd('POST', '/actions', {
    actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', origin: { [ELEMENT]: bar }, x: 0, y: 0, deltaX: 0, deltaY }] }],
  });
  await wheel(-200);
  await win.until(`const b = document.querySelector('.tab-bar'); return b.scrollLeft < ${atEnd} - 100;`, 5000);
  await win.cmd('DELETE', '/actions');
  // Ctrl+Tab goes round to the first tab, which comes into sight again.
  await win.keys([CTRL, TAB]);
  await win.until(`return document.querySelector('.tab.active') === document.querySelector('.tab:first-child');`);
  await win.until(inSight, 5000);
  await win.until(terminalHasFocus);

  // A failed connect's error comes into sight with the dialog's buttons, though the form is taller
  // than the window.
  const env = await testServers();
  await win.click(await win.find('.new-btn'));
  await win.fillConnectDialog({ host: '127.0.0.1', port: env.SSHD_PORT, username: env.USER, password: 'not-the-password' });
  await win.keys(ENTER);
  await win.until(`return !!document.querySelector('.connect-dialog .form-error');`, 20000);
  await win.until(`const box = document.querySelector('.connect-dialog').getBoundingClientRect();
    return ['.form-error', '.actions'].every((css) => {
      const r = document.querySelector('.connect-dialog ' + css).getBoundingClientRect();
      return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    });`, 5000);
  await win.screenshot('failed-connect-800x600.png');
  await win.keys(ESCAPE);
  await win.until(`return document.querySelector('.connect-dialog') === null;`);
  // Back to the window's usual size for what follows.
  await win.cmd('POST', '/window/rect', { width: 1200, height: 800 });
});

/** Sets the connect time limit the backend reads at every connect. */
function connectTimeLimit(ms, home = dataHome) {
  mkdirSync(join(home, 'com.sshtarvel.app'), { recursive: true });
  const file = join(home, 'com.sshtarvel.app', 'settings.json');
  const settings = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
  writeFileSync(file, JSON.stringify({ ...settings, connectTimeout: ms }));
}

/** A server that accepts and never answers: a connect to it waits for the SSH banner. */
async function silentServer() {
  const sockets = [];
  const server = createServer((socket) => {
    const entry = { socket, closedAt: null };
    sockets.push(entry);
    socket.on('close', () => (entry.closedAt = Date.now()));
    socket.on('error', () => {});
    // Reads (and drops) what the client sends, so that its closing is seen.
    socket.resume();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    sockets,
    stop() {
      for (const { socket } of sockets) socket.destroy();
      server.close();
    },
  };
}

/** Starts a connect to `port` from the dialog, cancels it while it waits, and answers when it cancelled. */
async function connectAndCancel(port, sockets) {
  await win.click(await win.find('.new-btn'));
  await win.fillConnectDialog({ host: '127.0.0.1', port });
  await win.click(await win.find('.connect-dialog button[type="submit"]'));
  for (let i = 0; i < 100 && sockets.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(sockets.length, 1);
  // Escape does not end a running connect; the dialog's cancel button does.
  await win.keys(ESCAPE);
  assert.ok((await win.run(`return !!document.querySelector('.connect-dialog');`)).ok);
  await win.click(await win.find('.connect-dialog .actions .btn-secondary'));
  const cancelledAt = Date.now();
  await win.until(`return document.querySelector('.connect-dialog') === null;`);
  return cancelledAt;
}

test('a cancelled connect leaves nothing behind: no tab and no late failure', { timeout: 90000 }, async () => {
  const silent = await silentServer();
  try {
    // Whatever the backend answers later (its own time limit is 3 s here) is dropped by the page.
    connectTimeLimit(3000);
    const tabsBefore = (await win.run(`return document.querySelectorAll('.tab').length;`)).ok;
    const sessionsBefore = (await win.run(`return (await window.api.listSessions()).length;`)).ok;
    const cancelledAt = await connectAndCancel(silent.port, silent.sockets);
    // The backend gave up at once: the half-open connection is closed well before the time limit.
    for (let i = 0; i < 40 && silent.sockets[0].closedAt === null; i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(silent.sockets[0].closedAt !== null, 'the connection to the silent server is still open');
    assert.ok(silent.sockets[0].closedAt - cancelledAt < 1500, `closed ${silent.sockets[0].closedAt - cancelledAt} ms after the cancel`);
    await new Promise((r) => setTimeout(r, Math.max(0, cancelledAt + 4500 - Date.now())));
    const later = await win.run(`return [document.querySelectorAll('.tab').length, document.querySelector('.banner')?.textContent ?? '',
      !!document.querySelector('.connect-dialog, .prompt-dialog'), (await window.api.listSessions()).length];`);
    assert.deepEqual(later.ok, [tabsBefore, '', false, sessionsBefore]);
  } finally {
    connectTimeLimit(30000);
    silent.stop();
  }
});

test('a damaged session list is shown in the sidebar and left on disk byte for byte', { timeout: 90000 }, async () => {
  await win.close();
  const home = mkdtempSync(join(tmpdir(), 'tarvel-e2e-damaged-'));
  const folder = join(home, 'com.sshtarvel.app');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'sessions.json');
  const damaged = Buffer.from('[{"id": "s1", "name": "web", "host": "10.0.0.1"},\n {"id": "s2", "na\u0000\xff');
  writeFileSync(file, damaged);
  win = await openWindow({ dataHome: home });
  await win.waitFor('.file-banner');
  // Still there after the notice time.
  await new Promise((r) => setTimeout(r, 4500));
  const banner = (await win.run(`return document.querySelector('.file-banner')?.textContent ?? '';`)).ok;
  assert.match(banner, /sessions\.json/);
  assert.ok(banner.includes(folder), banner);
  await win.screenshot('damaged-sessions-banner.png');
  assert.deepEqual(readFileSync(file), damaged);
  await win.close();
  win = undefined;
  assert.deepEqual(readFileSync(file), damaged);
});

test('a one-click connect is cancelled from its sidebar item: no second connect, no tab, no late failure', { timeout: 90000 }, async () => {
  const env = await testServers();
  const silent = await silentServer();
  const home = mkdtempSync(join(tmpdir(), 'tarvel-e2e-sidebar-cancel-'));
  // The steps before the cancel take a while on a busy machine: the time limit leaves them room.
  const limit = 5000;
  connectTimeLimit(limit, home);
  // A key without a pass phrase: nothing to ask, the click goes straight to the silent server.
  const session = { id: 'silent', name: 'silent', host: '127.0.0.1', port: silent.port, username: env.USER, authType: 'key',
    privateKeyPath: env.KEY_ED25519, savePassword: false, createdAt: 1, updatedAt: 1 };
  writeFileSync(join(home, 'com.sshtarvel.app', 'sessions.json'), JSON.stringify([session]));
  try {
    win = await openWindow({ dataHome: home });
    const item = await win.waitFor('.session-item');
    // From the keyboard: Tab from the search field past "新建连接" to the session, Enter connects it.
    await win.click(await win.find('.sidebar .search'));
    await win.keys(TAB, TAB);
    assert.ok((await win.run(`return document.activeElement?.classList.contains('session-item');`)).ok);
    await win.keys(ENTER);
    const startedAt = Date.now();
    for (let i = 0; i < 100 && silent.sockets.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(silent.sockets.length, 1);
    await win.waitFor('.session-item.connecting .session-cancel');
    // A second click on the pulsing item starts nothing.
    await win.click(item);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(silent.sockets.length, 1);
    await win.run(`await new Promise((r) => setTimeout(r, 300)); return null;`);
    await win.screenshot('sidebar-connecting.png');
    // The cancel is the next stop of Tab.
    await win.keys(TAB);
    assert.ok((await win.run(`return document.activeElement?.classList.contains('session-cancel');`)).ok);
    await win.keys(ENTER);
    const cancelledAt = Date.now();
    await win.until(`return !document.querySelector('.session-item.connecting, .session-cancel');`, 2000);
    for (let i = 0; i < 40 && silent.sockets[0].closedAt === null; i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(silent.sockets[0].closedAt !== null, 'the connection to the silent server is still open');
    assert.ok(silent.sockets[0].closedAt - cancelledAt < 1500, `closed ${silent.sockets[0].closedAt - cancelledAt} ms after the cancel`);
    // Past the backend's time limit: nothing came of the cancelled connect.
    await new Promise((r) => setTimeout(r, Math.max(0, startedAt + limit + 1500 - Date.now())));
    const later = await win.run(`return [document.querySelectorAll('.tab').length, document.querySelector('.banner')?.textContent ?? '',
      !!document.querySelector('.connect-dialog, .prompt-dialog, .session-item.connecting')];`);
    assert.deepEqual(later.ok, [0, '', false]);
    assert.equal(silent.sockets.length, 1);
  } finally {
    silent.stop();
    await win?.close();
    win = undefined;
  }
});

test('a locked PuTTY key asks for its pass phrase and says so when it is wrong; a key only its certificate admits logs in', { timeout: 90000 }, async () => {
  const env = await testServers();
  const home = mkdtempSync(join(tmpdir(), 'tarvel-e2e-key-files-'));
  mkdirSync(join(home, 'com.sshtarvel.app'), { recursive: true });
  const base = { host: '127.0.0.1', port: Number(env.SSHD_PORT), username: env.USER, authType: 'key', savePassword: false, createdAt: 1, updatedAt: 1 };
  const ppk = `${env.PUTTY_KEYS}/rsa-v3-locked.ppk`;
  writeFileSync(join(home, 'com.sshtarvel.app', 'sessions.json'), JSON.stringify([
    { ...base, id: 'ppk', name: 'putty-key', privateKeyPath: ppk },
    { ...base, id: 'cert', name: 'certified', privateKeyPath: env.KEY_CERTIFIED_APART, certificatePath: env.CERTIFICATE_APART },
  ]));
  win = await openWindow({ dataHome: home });
  await win.waitFor('.session-item');
  const items = await win.run(`return [...document.querySelectorAll('.session-item')].map((e) => e.textContent);`);
  const item = async (name) =>
    (await win.run(`return [...document.querySelectorAll('.session-item')].find((e) => e.textContent.includes(args[0]));`, name)).ok[ELEMENT];
  assert.ok(items.ok.some((t) => t.includes('putty-key')));
  await win.click(await item('putty-key'));
  await win.waitFor('.prompt-dialog input[name="secret"]');
  assert.equal((await win.run(`return document.querySelector('.prompt-target').textContent;`)).ok, ppk);
  await win.until(`return document.activeElement?.name === 'secret';`);
  await win.keys('not-the-pass-phrase');
  await win.click(await win.find('.prompt-dialog button[type="submit"]'));
  await win.until(`return document.querySelector('.prompt-dialog .form-error')?.textContent === '私钥认证失败: 私钥口令错误';`, 20000);
  // Asked again, with the field emptied.
  assert.equal((await win.run(`return document.querySelector('.prompt-dialog input[name="secret"]').value;`)).ok, '');
  await win.type(await win.find('.prompt-dialog input[name="secret"]'), env.PASSPHRASE);
  await win.click(await win.find('.prompt-dialog button[type="submit"]'));
  await win.until(`return document.querySelectorAll('.tab').length === 1 && !document.querySelector('.prompt-dialog');`, 20000);
  await screenHas('$');
  await win.until(terminalHasFocus);
  await win.keys(`echo putty-$((6*7))${ENTER}`);
  await screenHas('putty-42');

  await win.click(await item('certified'));
  await win.until(`return document.querySelectorAll('.tab').length === 2 && !document.querySelector('.prompt-dialog');`, 20000);
  await screenHas('$');
  await win.until(terminalHasFocus);
  await win.keys(`echo certified-$((6*7))${ENTER}`);
  await screenHas('certified-42');
  await win.close();
  win = undefined;
});

test('a jump host whose key is locked asks for its pass phrase and remembers it on request', { timeout: 90000 }, async () => {
  const env = await testServers();
  const home = mkdtempSync(join(tmpdir(), 'tarvel-e2e-jump-key-'));
  mkdirSync(join(home, 'com.sshtarvel.app'), { recursive: true });
  const session = {
    id: 'jump-key', name: 'behind-jump', host: '127.0.0.1', port: Number(env.DROPBEAR_PORT), username: env.USER,
    authType: 'key', privateKeyPath: env.KEY_ED25519, savePassword: false, createdAt: 1, updatedAt: 1,
    jumpHost: { host: '127.0.0.1', port: Number(env.SSHD_PORT), username: env.USER, authType: 'key', privateKeyPath: env.KEY_ENCRYPTED },
  };
  writeFileSync(join(home, 'com.sshtarvel.app', 'sessions.json'), JSON.stringify([session]));
  win = await openWindow({ dataHome: home });
  await win.click(await win.waitFor('.session-item'));
  await win.waitFor('.prompt-dialog input[name="secret"]');
  const asked = await win.run(`return [document.querySelector('.prompt-dialog h3').textContent, document.querySelector('.prompt-target').textContent];`);
  assert.deepEqual(asked.ok, ['输入跳板机私钥口令', env.KEY_ENCRYPTED]);
  await win.until(`return document.activeElement?.name === 'secret';`);
  await win.keys(env.PASSPHRASE);
  await win.click(await win.find('.prompt-dialog input[name="remember"]'));
  await win.click(await win.find('.prompt-dialog button[type="submit"]'));
  await win.until(`return document.querySelectorAll('.tab').length === 1 && !document.querySelector('.prompt-dialog');`);
  await screenHas('$');
  await win.until(terminalHasFocus);
  await win.keys(`echo via-jump-$((6*7))${ENTER}`);
  await screenHas('via-jump-42');
  await win.until(`return await window.api.getJumpKeyPassphrase('jump-key') === args[0];`, 10000, env.PASSPHRASE);
  assert.ok(!readFileSync(join(home, 'com.sshtarvel.app', 'sessions.json'), 'utf8').includes(env.PASSPHRASE));
  // Remembered: the next click connects without a question.
  await win.click(await win.find('.session-item'));
  await win.until(`return document.querySelectorAll('.tab').length === 2 && !document.querySelector('.prompt-dialog');`);
  await screenHas('$');
  await win.close();
  win = undefined;
});
