// A connection lost under a tab in the real window: the terminal says it was lost and why in plain
// words (no raw library code), the SFTP panel says so instead of an error and "空目录", the tab offers
// to reconnect and does, in the same tab with the same session; the log records the connection's
// life without its password. The loss is the tryout's: the client's TCP connection torn down
// (`ss -K`, as a network failure does), which libssh2 reports as "[Session(-43)] transport read".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { SCREEN_TEXT, openWindow, testServers } from './webdriver.mjs';

let env;
let win;

before(async () => {
  env = await testServers();
  win = await openWindow();
});

after(async () => {
  await win?.close();
});

const screenText = async () => (await win.run(SCREEN_TEXT)).ok;
const logText = () => readFileSync(join(win.dataHome, 'com.sshtarvel.app', 'ssh-tarvel.log'), 'utf8');
const homeOf = (user) => execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).split(':')[5];

/** Tears down this machine's TCP connections to the test sshd, as a dropped network would. */
function cutConnections() {
  execFileSync('ss', ['-K', 'dst', '127.0.0.1', 'dport', '=', `:${env.SSHD_PORT}`], { stdio: 'ignore' });
}

test('a lost connection says so in plain words, and its tab reconnects with the same session', { timeout: 120000 }, async () => {
  await win.connectThroughDialog(env, { name: 'lossy', save: '保存连接和密码，一键连接' });
  await win.typeInTerminal('echo up-$((20+1))\uE007');
  await win.until(`${SCREEN_TEXT.replace('return ', 'const t = ')} return t.includes('up-21');`, 20000);

  // The tab tells its account and server apart from another server's.
  const tooltip = (await win.run(`return document.querySelector('.tab.active').getAttribute('title');`)).ok;
  assert.match(tooltip, new RegExp(`${env.USER}@127\\.0\\.0\\.1:${env.SSHD_PORT}`));

  // The SFTP panel opens in the user's home folder.
  await win.click(await win.waitFor('.tool-btn[title^="打开/关闭 SFTP"]'));
  await win.until(`return document.querySelector('.sftp-path')?.value === args[0] && !document.querySelector('.sftp-note');`, 20000, homeOf(env.USER));

  cutConnections();
  await win.until(`return !!document.querySelector('.terminal-pane.active .reconnect-bar');`, 30000);
  await win.until(`${SCREEN_TEXT.replace('return ', 'const t = ')} return t.includes('[连接已断开]');`, 10000);
  const screen = await screenText();
  assert.match(screen, /\[连接已断开\] 网络连接已中断（读取数据失败）/);
  assert.doesNotMatch(screen, /\[错误\]/);
  const bar = (await win.run(`return document.querySelector('.reconnect-bar').textContent;`)).ok;
  assert.equal(bar, '连接已断开：网络连接已中断（读取数据失败）重新连接');
  // The panel says the connection is gone: no library error, no "空目录".
  await win.until(`return !!document.querySelector('.sftp-lost');`, 10000);
  const panel = (await win.run(`return document.querySelector('.sftp-panel').textContent;`)).ok;
  assert.match(panel, /连接已断开/);
  assert.doesNotMatch(panel, /空目录|Session\(|SFTP\(/);
  await win.screenshot('connection-lost.png');
  // In a window so narrow that the panel lies over the terminal, the offer to reconnect stays above it
  // and in reach, and the panel's file buttons rest until the connection is back.
  const rect = await win.cmd('GET', '/window/rect');
  await win.cmd('POST', '/window/rect', { width: 800, height: 600 });
  await win.until(`return window.innerWidth <= 800 && !!document.querySelector('.sftp-panel.overlay');`, 10000);
  const onTop = (await win.run(`const b = document.querySelector('.reconnect-bar .reconnect-button');
    const r = b.getBoundingClientRect();
    return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b;`)).ok;
  assert.equal(onTop, true, 'the reconnect button is the topmost element where it is drawn');
  const resting = (await win.run(`return [...document.querySelectorAll('.sftp-toolbar button')].map((b) => b.disabled);`)).ok;
  assert.ok(resting.length >= 3 && resting.every(Boolean), `file buttons: ${JSON.stringify(resting)}`);
  await win.screenshot('connection-lost-800x600.png');
  await win.cmd('POST', '/window/rect', { width: rect.width, height: rect.height });
  await win.until(`return window.innerWidth > 800;`, 10000);

  await win.click(await win.find('.reconnect-bar .reconnect-button'));
  await win.until(`return !document.querySelector('.reconnect-bar') && document.querySelector('.tab.active .st-dot').classList.contains('st-connected');`, 30000);
  // The same tab, the same terminal, a new shell that knows the terminal's size.
  assert.equal((await win.run(`return document.querySelectorAll('.tab').length;`)).ok, 1);
  await win.typeInTerminal('echo back-$((40+2))\uE007');
  await win.until(`${SCREEN_TEXT.replace('return ', 'const t = ')} return t.includes('back-42');`, 20000);
  const [rows, cols] = await win.sttySize('size');
  const terminal = (await win.run(`const t = document.querySelector('.terminal-pane.active .xterm-rows'); return t.children.length;`)).ok;
  assert.equal(rows, terminal);
  assert.notEqual(cols, 80);
  // The panel lists the home folder again.
  await win.until(`return !document.querySelector('.sftp-lost') && document.querySelector('.sftp-path')?.value === args[0];`, 20000, homeOf(env.USER));
  await win.screenshot('connection-reconnected.png');

  await win.click(await win.find('.tab.active .tab-close'));
  await win.until(`return document.querySelectorAll('.tab').length === 0;`, 10000);

  const log = logText();
  const login = `${env.USER}@127.0.0.1:${env.SSHD_PORT} (password)`;
  assert.match(log, new RegExp(`\\[INFO\\] connection lossy: connected to ${login.replace(/[.()]/g, '\\$&')}`));
  assert.match(log, /\[INFO\] connection lossy: lost: \[Session\(-43\)\] transport read/);
  assert.equal(log.match(/connection lossy: connected to/g)?.length, 2);
  assert.match(log, /\[INFO\] connection lossy: disconnected/);
  assert.ok(!log.includes(env.PASSWORD), 'the log holds no password');
});
