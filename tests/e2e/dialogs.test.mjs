// The window's dialogs in the real window: keys typed into any of their fields (Enter included) never
// reach a terminal; a batch of a one-line command runs in three tabs of one saved session, each named
// as its tab; at 800×600 the SFTP panel leaves the terminal its columns and every toolbar button in
// reach; the settings dialog's saved notice moves nothing; the tunnels dialog has one "关闭".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ELEMENT, SCREEN_TEXT, openWindow, testServers } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const dataHome = mkdtempSync(join(tmpdir(), 'tarvel-e2e-dialogs-'));
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
let env;
let win;
let remote;

before(async () => {
  env = await testServers();
  const home = execFileSync('getent', ['passwd', env.USER], { encoding: 'utf8' }).split(':')[5];
  remote = join(home, `e2e-dialogs-${process.pid}`);
  const { uid, gid } = statSync(home);
  mkdirSync(remote);
  execFileSync('chown', [`${uid}:${gid}`, remote]);
  // Two saved sessions, as an earlier run would have left them: one that logs in with a key, one
  // whose password is asked for at each connect.
  const folder = join(dataHome, 'com.sshtarvel.app');
  mkdirSync(folder, { recursive: true });
  const base = { host: '127.0.0.1', port: Number(env.SSHD_PORT), username: env.USER, savePassword: false, createdAt: 1, updatedAt: 1 };
  writeFileSync(join(folder, 'sessions.json'), JSON.stringify([
    { ...base, id: 's-key', name: 'e2e-key', authType: 'key', privateKeyPath: env.KEY_ED25519 },
    { ...base, id: 's-pw', name: 'e2e-pw', authType: 'password' },
  ]));
  win = await openWindow({ dataHome });
});

after(async () => {
  await win?.close();
  if (remote) rmSync(remote, { recursive: true, force: true });
});

// The active terminal's text as an expression.
const SCREEN = SCREEN_TEXT.replace('return ', '').replace(/;$/, '');
const screen = async () => (await win.run(SCREEN_TEXT)).ok;
const rows = async () => (await screen()).split('\n').map((r) => r.trimEnd());

async function byText(tag, text, within = '') {
  const xpath = `${within}//${tag}[normalize-space(.)=${JSON.stringify(text)}]`;
  for (let i = 0; ; i++) {
    try {
      return (await win.cmd('POST', '/element', { using: 'xpath', value: xpath }))[ELEMENT];
    } catch (e) {
      if (i > 100) throw e;
      await sleep(100);
    }
  }
}
const click = async (tag, text, within) => win.click(await byText(tag, text, within));
const gone = (css) => win.until(`return document.querySelector(${JSON.stringify(css)}) === null;`);
/** Types into a field as key presses, ending with Enter. */
const typeEnter = async (css, text) => win.type(await win.waitFor(css), `${text}${ENTER}`);

async function openTab(session) {
  const before = (await win.run(`return document.querySelectorAll('.tab').length;`)).ok;
  await win.click(await byText('div', session, '//div[contains(@class,"session-item")]'));
  await win.until(`return document.querySelectorAll('.tab').length === ${before + 1};`, 30000);
  await win.until(`return !!document.querySelector('.terminal-pane.active .xterm-rows') && (${SCREEN}).includes('$');`, 30000);
}

test('keys typed into any dialog field, Enter included, never reach the terminal', { timeout: 240000 }, async () => {
  await openTab('e2e-key');
  // A line half typed at the shell's prompt: any Enter that leaks runs it, any key that leaks joins it.
  await win.typeInTerminal('echo LEAK-$((40+2))');
  await win.until(`return (${SCREEN}).includes('echo LEAK-$((40+2))');`);

  // The SFTP panel: its path field, the 新建文件夹 and 重命名 name prompts.
  await click('button', 'SFTP', '//div[contains(@class,"toolbar")]');
  const path = await win.waitFor('.sftp-path');
  await win.cmd('POST', `/element/${path}/clear`, {});
  await win.type(path, `${remote}${ENTER}`);
  await win.until(`return document.querySelector('.sftp-path').value === args[0] && !!document.querySelector('.sftp-row');`, 15000, remote);
  await click('button', '新建文件夹', '//div[contains(@class,"sftp-toolbar")]');
  await typeEnter('.sftp-prompt input', 'made');
  await gone('.sftp-prompt');
  await win.until(`return [...document.querySelectorAll('.sftp-row')].some((r) => r.title === 'made');`);
  await win.click(await win.waitFor('.sftp-row[title="made"]'));
  await click('button', '重命名', '//div[contains(@class,"sftp-toolbar")]');
  const name = await win.waitFor('.sftp-prompt input');
  await win.until(`return document.activeElement === document.querySelector('.sftp-prompt input');`);
  await win.cmd('POST', `/element/${name}/clear`, {});
  await win.type(name, `renamed${ENTER}`);
  await gone('.sftp-prompt');
  await win.until(`return [...document.querySelectorAll('.sftp-row')].some((r) => r.title === 'renamed');`);
  assert.ok(existsSync(join(remote, 'renamed')));
  await click('button', 'SFTP', '//div[contains(@class,"toolbar")]');
  await gone('.sftp-panel');

  // The toolbar's dialogs: each field gets text and Enter, then the dialog closes.
  const dialogs = [
    ['隧道', '.tunnels-dialog', ['.tunnels-dialog input[name="targetHost"]']],
    ['快捷命令', '.quick-commands-dialog', ['.quick-commands-dialog input[name="name"]', '.quick-commands-dialog input[name="group"]', '.quick-commands-dialog textarea[name="command"]']],
    ['批量命令', '.batch-dialog', ['.batch-dialog textarea']],
    ['设置', '.settings-modal', ['.settings-modal input[type="text"]', '.settings-modal input[type="number"]']],
  ];
  for (const [button, box, fields] of dialogs) {
    await click('button', button, '//div[contains(@class,"toolbar")]');
    await win.waitFor(box);
    for (const field of fields) await typeEnter(field, 'x');
    await win.keys(ESCAPE);
    await gone(box);
  }
  // The connection dialog (Enter in a field of an incomplete form) and the terminal's find bar.
  await win.click(await win.waitFor('.new-btn'));
  await typeEnter('.connect-dialog input[name="name"]', 'x');
  await win.keys(ESCAPE);
  await gone('.connect-dialog');
  await win.keys(['\uE009', '\uE008', 'g']);
  await typeEnter('.find-input', 'x');
  await win.keys(ESCAPE);
  await gone('.find-bar');

  // The password prompt of a saved session: Enter connects, and the new tab takes the keyboard.
  await win.click(await byText('div', 'e2e-pw', '//div[contains(@class,"session-item")]'));
  await typeEnter('.prompt-dialog input[name="secret"]', env.PASSWORD);
  await win.until(`return document.querySelectorAll('.tab').length === 2 && !document.querySelector('.prompt-dialog');`, 30000);
  await win.until(`return (${SCREEN}).includes('$');`, 30000);
  await win.screenshot('dialogs-keys-prompt-tab.png');
  await win.click(await win.waitFor('.tab:not(.active)'));
  await win.until(`return (${SCREEN}).includes('echo LEAK-$((40+2))');`);

  // Nothing reached the shell: the line runs only now, whole.
  await win.typeInTerminal(`DONE${ENTER}`);
  try {
    await win.until(`return (${SCREEN}).split('\\n').some((r) => r.trimEnd() === 'LEAK-42DONE');`);
  } finally {
    await win.screenshot('dialogs-keys-terminal.png');
  }
  const lines = await rows();
  assert.deepEqual(lines.filter((r) => r.startsWith('LEAK-')), ['LEAK-42DONE'], (await screen()));
  assert.equal(lines.filter((r) => r.includes('echo LEAK-')).length, 1, await screen());
  // Close the password tab: the batch below is about one saved session's tabs.
  await win.click(await win.waitFor('.tab:not(.active) [title="关闭"]'));
  await win.until(`return document.querySelectorAll('.tab').length === 1;`);
});

test('a batch of a one-line command without Enter runs in three tabs, each named as its tab', { timeout: 180000 }, async () => {
  await openTab('e2e-key');
  await openTab('e2e-key');
  const tabNames = (await win.run(`return [...document.querySelectorAll('.tab .tab-name')].map((t) => t.textContent);`)).ok;
  assert.deepEqual(tabNames, ['e2e-key', 'e2e-key (2)', 'e2e-key (3)']);

  await click('button', '批量命令', '//div[contains(@class,"toolbar")]');
  await win.waitFor('.batch-dialog');
  const listed = (await win.run(`return [...document.querySelectorAll('.batch-connection span')].map((e) => e.textContent);`)).ok;
  assert.deepEqual(listed, tabNames);
  await click('button', '全选');
  await win.type(await win.waitFor('.batch-dialog textarea'), 'echo batch-$((6*7))');
  await click('button', '发送命令');
  await win.until(`return document.querySelector('.batch-results-heading')?.textContent === '执行结果（3/3 成功）';`, 30000);
  const results = (await win.run(`return [...document.querySelectorAll('.batch-result-name')].map((e) => e.textContent);`)).ok;
  assert.deepEqual(results, tabNames.map((n) => `✓ ${n}`));
  await win.run(`await new Promise((r) => setTimeout(r, 300));`);
  await win.screenshot('dialogs-batch-results.png');
  await win.keys(ESCAPE);
  await gone('.batch-dialog');

  // Each tab ran it: its output on a line of its own, and the prompt is free for the next command.
  for (let i = 0; i < 3; i++) {
    await win.click(await win.waitFor(`.tab:nth-child(${i + 1})`));
    await win.until(`return (${SCREEN}).split('\\n').some((r) => r.trimEnd() === 'batch-42');`, 15000);
    await win.typeInTerminal(`echo next-$((1+1))${ENTER}`);
    await win.until(`return (${SCREEN}).split('\\n').some((r) => r.trimEnd() === 'next-2');`, 15000);
    await win.screenshot(`dialogs-batch-tab-${i + 1}.png`);
  }
});

test('at 800×600 with the SFTP panel open the terminal keeps its columns and every toolbar button is whole and usable', { timeout: 120000 }, async () => {
  await win.cmd('POST', '/window/rect', { width: 800, height: 600 });
  await win.until(`return window.innerWidth <= 800 && window.innerHeight <= 600;`);
  await sleep(500);
  const [, colsAlone] = await win.sttySize('alone');
  await click('button', 'SFTP', '//div[contains(@class,"toolbar")]');
  await win.waitFor('.sftp-panel .sftp-row');
  await sleep(500);
  const [, colsWithPanel] = await win.sttySize('panel');
  assert.equal(colsWithPanel, colsAlone);
  assert.ok(colsAlone >= 60, `the terminal has ${colsAlone} columns`);
  const look = await win.run(`
    const bar = document.querySelector('.toolbar').getBoundingClientRect();
    const buttons = [...document.querySelectorAll('.toolbar .tool-btn')].map((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return { text: b.textContent, whole: r.x >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight && r.height < 40, reachable: hit === b };
    });
    const panel = document.querySelector('.sftp-panel').getBoundingClientRect();
    return { barHeight: bar.height, buttons, panelBottom: panel.bottom, barTop: bar.top };`);
  assert.ok(look.ok.barHeight <= 40, JSON.stringify(look.ok));
  assert.deepEqual(look.ok.buttons.map((b) => b.text), ['SFTP', '隧道', '快捷命令', '批量命令', '设置']);
  for (const b of look.ok.buttons) assert.ok(b.whole && b.reachable, JSON.stringify(b));
  assert.ok(look.ok.panelBottom <= look.ok.barTop + 1, JSON.stringify(look.ok));
  await win.run(`await new Promise((r) => setTimeout(r, 300));`);
  await win.screenshot('sftp-panel-800x600.png');
  await click('button', '设置', '//div[contains(@class,"toolbar")]');
  await win.waitFor('.settings-modal');
  await win.keys(ESCAPE);
  await gone('.settings-modal');
  await click('button', '批量命令', '//div[contains(@class,"toolbar")]');
  await win.waitFor('.batch-dialog');
  await win.keys(ESCAPE);
  await gone('.batch-dialog');
  await click('button', 'SFTP', '//div[contains(@class,"toolbar")]');
  await win.cmd('POST', '/window/rect', { width: 1200, height: 800 });
});

test('the settings dialog shows "设置已保存" without moving its buttons; the tunnels dialog has one "关闭"', { timeout: 60000 }, async () => {
  await click('button', '设置', '//div[contains(@class,"toolbar")]');
  await win.waitFor('.settings-modal .actions .btn-primary');
  const where = `return [...document.querySelectorAll('.settings-modal button')].map((b) => { const r = b.getBoundingClientRect(); return [b.textContent, Math.round(r.x), Math.round(r.y)]; });`;
  const before = (await win.run(where)).ok;
  await click('button', '保存设置');
  await win.until(`return document.querySelector('.settings-saved')?.textContent === '设置已保存';`);
  await win.screenshot('settings-saved.png');
  assert.deepEqual((await win.run(where)).ok, before);
  await win.keys(ESCAPE);
  await gone('.settings-modal');

  await click('button', '隧道', '//div[contains(@class,"toolbar")]');
  await win.waitFor('.tunnels-dialog');
  const closes = (await win.run(`return [...document.querySelectorAll('.tunnels-dialog button')].filter((b) => b.textContent === '关闭').length;`)).ok;
  assert.equal(closes, 1);
  await win.keys(ESCAPE);
  await gone('.tunnels-dialog');
});
