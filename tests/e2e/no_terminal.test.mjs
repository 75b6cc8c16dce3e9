// Connections without a terminal in the real window: a "仅 SFTP" session against ProFTPD's SFTP-only
// server, opened from the connection dialog, is its SFTP panel filling the tab (its forwards in the
// tunnels dialog); an sshd that refuses terminals (PermitTTY no) shows the refusal in its tab, whose
// button opens SFTP on the same connection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:http';
import { ELEMENT, freePort, openWindow, testServers } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let env;
let win;
let http;

before(async () => {
  http = createServer((req, res) => res.end('through the refused terminal\n'));
  await new Promise((r) => http.listen(0, '127.0.0.1', r));
  env = await testServers();
  win = await openWindow();
});

after(async () => {
  await win?.close();
  http?.close();
});

async function byText(tag, text, within = '') {
  const xpath = `${within}//${tag}[normalize-space(.)=${JSON.stringify(text)}]`;
  for (let i = 0; ; i++) {
    try {
      const el = await win.cmd('POST', '/element', { using: 'xpath', value: xpath });
      return el[ELEMENT];
    } catch (e) {
      if (i > 100) throw e;
      await sleep(100);
    }
  }
}
const click = async (tag, text, within) => win.click(await byText(tag, text, within));

async function typeInto(css, text) {
  const el = await win.waitFor(css);
  await win.cmd('POST', `/element/${el}/clear`, {});
  await win.type(el, text);
}

/** The names listed by the SFTP panel filling the active tab, once it lists `name`. */
async function filledListing(name) {
  await win.until(
    `return [...document.querySelectorAll('.terminal-pane.active .sftp-panel.filling .sftp-name')].some((n) => n.textContent === args[0]);`,
    20000,
    name,
  );
  return (await win.run(`return [...document.querySelectorAll('.terminal-pane.active .sftp-row .sftp-name')].map((n) => n.textContent);`)).ok;
}

/** How much of the tab's area the panel covers: [panel width / workspace width, panel height / workspace height]. */
const coverage = () =>
  win
    .run(`const w = document.querySelector('.workspace').getBoundingClientRect();
      const p = document.querySelector('.terminal-pane.active .sftp-panel').getBoundingClientRect();
      return [p.width / w.width, p.height / w.height];`)
    .then((r) => r.ok);

const settle = () => win.run(`await document.fonts.ready;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await new Promise((r) => setTimeout(r, 400));`);

test('a "仅 SFTP" session from the dialog is the SFTP panel filling its tab, saved as such', { timeout: 90000 }, async () => {
  await win.click(await win.waitFor('.new-btn'));
  await win.fillConnectDialog({ name: 'files', host: '127.0.0.1', port: env.PROFTPD_PORT, username: env.USER, password: env.PASSWORD });
  await win.click(await win.find('.connect-dialog input[name="sftpOnly"]'));
  await win.chooseSave('保存连接，每次手动输密码');
  await win.run(`await new Promise((r) => setTimeout(r, 200));`);
  await win.screenshot('sftp-only-dialog.png');
  await win.click(await win.find('.connect-dialog button[type="submit"]'));
  await win.until(`return document.querySelector('.connect-dialog') === null && !!document.querySelector('.tab.active');`, 20000);

  // It opens in the user's home folder on the server.
  const names = await filledListing('.profile');
  assert.equal(names[0], '..', JSON.stringify(names));
  assert.equal(await win.run(`return document.querySelector('.terminal-pane.active .sftp-path').value;`).then((r) => r.ok), `/home/${env.USER}`);
  assert.equal(await win.run(`return document.querySelector('.terminal-pane.active .xterm');`).then((r) => r.ok), null);
  const [wide, high] = await coverage();
  assert.ok(wide > 0.99 && high > 0.99, `panel covers ${wide} x ${high} of the tab`);
  // Only one panel, and no side panel button or quick commands for a tab without a terminal.
  const tools = (await win.run(`return [...document.querySelectorAll('.toolbar .tool-btn')].map((b) => b.textContent);`)).ok;
  assert.deepEqual(tools, ['隧道', '批量命令', '设置']);
  await settle();
  await win.screenshot('sftp-only-tab.png');

  // Into the test user's home folder by typing its path.
  const home = `/home/${env.USER}`;
  const path = await win.find('.terminal-pane.active .sftp-path');
  await win.cmd('POST', `/element/${path}/clear`, {});
  await win.type(path, `${home}\uE007`);
  await win.until(`return document.querySelector('.terminal-pane.active .sftp-path').value === args[0] && !document.querySelector('.terminal-pane.active .sftp-note');`, 15000, home);

  // Its forwards: the tunnels dialog works on this connection.
  await click('button', '隧道');
  await win.waitFor('.tunnels-dialog');
  await win.until(`return document.querySelector('.tunnels-dialog .dashed-box')?.textContent === '暂无隧道，在下方添加。';`);
  await click('button', '关闭', '//div[contains(@class,"tunnels-dialog")]/div[contains(@class,"actions")]');
  await win.until(`return document.querySelector('.tunnels-dialog') === null;`);

  const saved = JSON.parse(readFileSync(join(win.dataHome, 'com.sshtarvel.app', 'sessions.json'), 'utf8'));
  assert.equal(saved.length, 1);
  assert.equal(saved[0].name, 'files');
  assert.equal(saved[0].sftpOnly, true);
});

test('a server that refuses the terminal: its tab says so, and its button opens SFTP on the same connection', { timeout: 90000 }, async () => {
  await win.click(await win.waitFor('.new-btn'));
  await win.fillConnectDialog({ name: 'no-tty', host: '127.0.0.1', port: env.NOTTY_PORT, username: env.USER, password: env.PASSWORD });
  await win.click(await win.find('.connect-dialog button[type="submit"]'));
  await win.until(`return document.querySelector('.connect-dialog') === null && !!document.querySelector('.terminal-pane.active .terminal-refused');`, 20000);
  const said = (await win.run(`return document.querySelector('.terminal-pane.active .terminal-refused').textContent;`)).ok;
  assert.match(said, /^服务器拒绝了终端服务器的回答：\[Session\(-22\)\] Unable to complete request for channel request-pty/);
  assert.match(said, /无需再次登录/);
  assert.equal(await win.run(`return document.querySelector('.tab.active .st-dot').className;`).then((r) => r.ok), 'st-dot st-connected');
  await settle();
  await win.screenshot('terminal-refused.png');

  await click('button', '打开 SFTP');
  // It opens in the user's home folder on the server.
  const names = await filledListing('.profile');
  assert.equal(names[0], '..', JSON.stringify(names));
  assert.equal(await win.run(`return document.querySelector('.terminal-pane.active .sftp-path').value;`).then((r) => r.ok), `/home/${env.USER}`);
  const [wide, high] = await coverage();
  assert.ok(wide > 0.99 && high > 0.99, `panel covers ${wide} x ${high} of the tab`);
  await settle();
  await win.screenshot('terminal-refused-sftp.png');

  // A forward on the same connection, through the tunnels dialog.
  const listenPort = await freePort();
  await click('button', '隧道');
  await win.waitFor('.tunnels-dialog');
  await typeInto('.tunnels-dialog input[name="listenPort"]', String(listenPort));
  await typeInto('.tunnels-dialog input[name="targetHost"]', '127.0.0.1');
  await typeInto('.tunnels-dialog input[name="targetPort"]', String(http.address().port));
  await click('button', '添加隧道');
  await win.until(`return [...document.querySelectorAll('.tunnel-addr')].some((e) => e.textContent.endsWith('运行中'));`);
  assert.equal(await (await fetch(`http://127.0.0.1:${listenPort}/`)).text(), 'through the refused terminal\n');
  await click('button', '关闭', '//div[contains(@class,"tunnels-dialog")]/div[contains(@class,"actions")]');
  await win.until(`return document.querySelector('.tunnels-dialog') === null;`);

  // The first tab kept its own panel meanwhile.
  await win.click(await byText('span', 'files', '//div[contains(@class,"tab-bar")]'));
  await filledListing('..');
  assert.equal(await win.run(`return document.querySelector('.terminal-pane.active .sftp-path').value;`).then((r) => r.ok), `/home/${env.USER}`);
});
