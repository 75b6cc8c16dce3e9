// The real window under Xvfb: what a user sees, and the page's bridge to the backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, SCREEN_TEXT, openWindow, testServers } from './webdriver.mjs';

let win;
before(async () => {
  win = await openWindow();
});
after(async () => {
  await win?.close();
});

test('opens at 1200x800 with the welcome text', { timeout: 60000 }, async () => {
  assert.equal(await win.cmd('GET', '/title'), 'OmbrelSSH Tarvel');
  const welcome = await win.text(await win.waitFor('.welcome'));
  assert.match(welcome, /OmbrelSSH Tarvel/);
  assert.match(welcome, /左侧「新建连接」或单击已保存会话开始/);
  assert.match(welcome, /支持 密码 \/ 私钥 · 多标签 · 会话管理 · 跳板机 · SFTP · 端口转发/);
  const size = await win.run('return [window.innerWidth, window.innerHeight];');
  assert.deepEqual(size, { ok: [1200, 800] });
  // Fonts load after the first paint; the picture is taken once the text is drawn with them.
  await win.run(`await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await new Promise((r) => setTimeout(r, 500));`);
  const shot = await win.screenshot('welcome.png');
  assert.ok(existsSync(shot));
});

test('cannot be made smaller than 800x600', { timeout: 60000 }, async () => {
  await win.cmd('POST', '/window/rect', { width: 500, height: 400 });
  await new Promise((r) => setTimeout(r, 300));
  const size = await win.run('return [window.innerWidth, window.innerHeight];');
  assert.deepEqual(size, { ok: [800, 600] });
  await win.cmd('POST', '/window/rect', { width: 1200, height: 800 });
});

test('the theme variables of the dark set apply by default', { timeout: 60000 }, async () => {
  const r = await win.run(`const s = getComputedStyle(document.documentElement);
    return [s.getPropertyValue('--bg').trim(), getComputedStyle(document.body).backgroundColor];`);
  assert.deepEqual(r, { ok: ['#1e1f26', 'rgb(30, 31, 38)'] });
});

test('commands answer through window.api, errors unchanged', { timeout: 60000 }, async () => {
  assert.deepEqual(await win.run(`return await window.api.disconnect('never');`), { ok: null });
  assert.deepEqual(await win.run(`return await window.api.sendInput('never', 'x');`), { err: '连接不存在' });
  assert.deepEqual(await win.run(`return await window.api.resize('never', 80, 24);`), { err: '连接不存在' });
});

test('a terminal session: connect, type, read the output through shell-message events', { timeout: 60000 }, async () => {
  const env = await testServers();
  const r = await win.run(
    `const seen = [];
     const off = window.api.onShellMessage((m) => { if (m.id === 'e2e' && m.type === 'data') seen.push(m.data); });
     const { id } = await window.api.connect(
       { host: '127.0.0.1', port: Number(args[0]), username: args[1], authType: 'password', password: args[2] }, 'e2e');
     await window.api.resize(id, 100, 30);
     await window.api.sendInput(id, 'stty size; echo e2e-$((40+2))\\r');
     for (let i = 0; i < 100 && !seen.join('').includes('e2e-42'); i++) await new Promise((r) => setTimeout(r, 100));
     off();
     await window.api.disconnect(id);
     return seen.join('');`,
    env.SSHD_PORT,
    env.USER,
    env.PASSWORD,
  );
  assert.ok(r.ok !== undefined, JSON.stringify(r));
  assert.match(r.ok, /e2e-42/);
  assert.match(r.ok, /30 100/);
});

test('a server\'s login banner shows at the top of the new tab\'s terminal', { timeout: 60000 }, async () => {
  const env = await testServers();
  await win.connectThroughDialog({ ...env, SSHD_PORT: env.NOFWD_PORT }, { name: 'banner' });
  await win.until(`return document.querySelector('.terminal-pane.active .xterm-rows')?.textContent.includes('second line') === true;`);
  const screen = (await win.run(SCREEN_TEXT)).ok.split('\n').map((line) => line.trimEnd());
  assert.deepEqual(screen.slice(0, 2), ['Tarvel test banner', 'second line']);
  await win.screenshot('login-banner.png');
  await win.click(await win.find('.tab.active .tab-close'));
});

test('a second start on the same data folder brings this window forward and ends', { timeout: 60000 }, async () => {
  const second = spawnSync(BINARY, [], {
    env: { ...process.env, XDG_DATA_HOME: win.dataHome },
    encoding: 'utf8',
    timeout: 20000,
  });
  assert.equal(second.status, 0, second.stderr);
  assert.match(second.stderr, /already running with this data folder; its window was brought forward/);
  const log = readFileSync(join(win.dataHome, 'com.sshtarvel.app', 'ssh-tarvel.log'), 'utf8');
  assert.match(log, /a second start brought this window forward/);
  // This window goes on as before.
  assert.deepEqual(await win.run(`return await window.api.disconnect('never');`), { ok: null });
});

test('the page cannot navigate away from the program', { timeout: 60000 }, async () => {
  await win.run(`location.href = 'http://127.0.0.1:9/'; return null;`).catch(() => {});
  await new Promise((r) => setTimeout(r, 500));
  assert.match(await win.cmd('GET', '/url'), /^tarvel:\/\/app\//);
});
