// The SFTP panel in the real window against the test sshd, driven as a user would: clicks, double
// clicks, typing, the desktop's own file chooser (a portal service of the test's own answers GTK's
// native chooser) and a file dragged from another window onto the panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chownSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { jsonHelper, startPortal } from './desktop.mjs';
import { ELEMENT, ROOT, openWindow, testServers } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const local = mkdtempSync(join(tmpdir(), 'tarvel-e2e-sftp-'));
let env;
let remote;
let portal;
let win;

before(async () => {
  env = await testServers();
  const home = execFileSync('getent', ['passwd', env.USER], { encoding: 'utf8' }).split(':')[5];
  remote = join(home, `e2e-sftp-${process.pid}`);
  const { uid, gid } = statSync(home);
  mkdirSync(remote);
  chownSync(remote, uid, gid);
  // A large file for the cancelled download: sparse, made at once.
  writeFileSync(join(remote, 'large.bin'), '');
  truncateSync(join(remote, 'large.bin'), 2 ** 30);
  chownSync(join(remote, 'large.bin'), uid, gid);

  portal = await startPortal();
  win = await openWindow({ env: { GTK_USE_PORTAL: '1' } });
  await win.connectThroughDialog(env);
});

after(async () => {
  await win?.close();
  portal?.stop();
  rmSync(local, { recursive: true, force: true });
  if (remote) rmSync(remote, { recursive: true, force: true });
});


/** The row of the entry `name` in the panel's list. */
async function row(name) {
  await win.until(`return [...document.querySelectorAll('.sftp-row .sftp-name')].some((n) => n.textContent === args[0]);`, 15000, name);
  const found = await win.cmd('POST', '/elements', { using: 'css selector', value: '.sftp-row' });
  for (const f of found) {
    const el = f[ELEMENT];
    if ((await win.cmd('GET', `/element/${el}/property/title`)) === name) return el;
  }
  throw new Error(`no row ${name}`);
}

const rowTexts = () =>
  win.run(`return [...document.querySelectorAll('.sftp-row')].map((r) => [...r.children].map((c) => c.textContent).join('|'));`).then((r) => r.ok);

function doubleClick(el) {
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  return win.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: { [ELEMENT]: el }, x: 0, y: 0 }, ...click, ...click] }],
  });
}

async function toolbar(text) {
  const found = await win.cmd('POST', '/elements', { using: 'css selector', value: '.sftp-toolbar button' });
  for (const f of found) if ((await win.text(f[ELEMENT])) === text) return f[ELEMENT];
  throw new Error(`no button ${text}`);
}

async function waitForProgress(pattern) {
  await win.until(`const t = document.querySelector('.sftp-progress-text'); return !!t && new RegExp(args[0]).test(t.textContent);`, 30000, pattern);
}

const errorLine = () => win.run(`return document.querySelector('.sftp-error')?.textContent ?? null;`).then((r) => r.ok);

async function typeInPrompt(text) {
  const input = await win.waitFor('.sftp-prompt input');
  await win.until(`return document.activeElement === document.querySelector('.sftp-prompt input');`);
  await win.cmd('POST', `/element/${input}/clear`, {});
  await win.type(input, `${text}\uE007`);
  await win.until(`return document.querySelector('.sftp-prompt') === null;`);
}

test('the panel opens in the home folder and enters a folder by typing and by double click', { timeout: 60000 }, async () => {
  await win.click(await win.waitFor('.tool-btn[title^="打开/关闭 SFTP 面板"]'));
  await win.waitFor('.sftp-panel');
  await row(remote.split('/').pop());
  assert.equal(await win.run(`return document.querySelector('.sftp-path').value;`).then((r) => r.ok), join(remote, '..'));
  const pathField = await win.find('.sftp-path');
  await win.cmd('POST', `/element/${pathField}/clear`, {});
  await win.type(pathField, `${join(remote, '..')}\uE007`);
  await doubleClick(await row(remote.split('/').pop()));
  await row('large.bin');
  assert.equal(await win.run(`return document.querySelector('.sftp-path').value;`).then((r) => r.ok), remote);
  assert.deepEqual((await rowTexts())[0], '📁|..');
  assert.match((await rowTexts())[1], /^📄\|large\.bin\|1\.00 GB\|\d{4}-\d\d-\d\d \d\d:\d\d$/);
});

test('upload through the file chooser, rename, download through the save chooser', { timeout: 90000 }, async () => {
  const data = randomBytes(150000);
  writeFileSync(join(local, 'report.bin'), data);
  await win.click(await toolbar('上传文件'));
  const asked = await portal.next();
  assert.equal(asked.method, 'OpenFile');
  assert.notEqual(asked.options.directory, true);
  portal.send({ paths: [join(local, 'report.bin')] });
  await row('report.bin');
  assert.ok((await rowTexts()).some((r) => r.startsWith('📄|report.bin|146.5 KB|')));
  assert.deepEqual(readFileSync(join(remote, 'report.bin')), data);

  await win.click(await row('report.bin'));
  await win.click(await toolbar('重命名'));
  assert.equal(await win.run(`return document.querySelector('.sftp-prompt input').value;`).then((r) => r.ok), 'report.bin');
  await typeInPrompt('renamed.bin');
  await row('renamed.bin');

  await win.click(await row('renamed.bin'));
  await win.click(await toolbar('下载'));
  const save = await portal.next();
  assert.equal(save.method, 'SaveFile');
  assert.equal(save.options.current_name, 'renamed.bin');
  mkdirSync(join(local, 'down'));
  portal.send({ paths: [join(local, 'down', 'saved.bin')] });
  await waitForProgress('renamed\\.bin · 完成$');
  assert.deepEqual(readFileSync(join(local, 'down', 'saved.bin')), data);

  // A chooser the user cancels ends the download quietly.
  await win.click(await row('renamed.bin'));
  await win.click(await toolbar('下载'));
  await portal.next();
  portal.send({ cancel: true });
  await win.until(`return [...document.querySelectorAll('.sftp-toolbar button')].every((b) => !b.disabled);`);
  assert.equal(await errorLine(), null);
});

test('create a folder, upload a folder, delete both after the question', { timeout: 90000 }, async () => {
  await win.click(await toolbar('新建文件夹'));
  await typeInPrompt('made');
  await row('made');

  mkdirSync(join(local, 'tree', 'inner'), { recursive: true });
  writeFileSync(join(local, 'tree', 'inner', 'deep.txt'), 'deep');
  writeFileSync(join(local, 'tree', 'top.txt'), 'top');
  await win.click(await toolbar('上传文件夹'));
  const asked = await portal.next();
  assert.equal(asked.method, 'OpenFile');
  assert.equal(asked.options.directory, true);
  portal.send({ paths: [join(local, 'tree')] });
  await row('tree');
  // The folder is one transfer: it ends done with the bar full.
  await waitForProgress('tree · 完成$');
  assert.equal(await win.run(`return document.querySelector('.sftp-bar-fill').style.width;`).then((r) => r.ok), '100%');
  assert.equal(readFileSync(join(remote, 'tree', 'inner', 'deep.txt'), 'utf8'), 'deep');

  for (const name of ['made', 'tree']) {
    await win.click(await row(name));
    // The question is the panel's own dialog, not the web view's alert box.
    await win.click(await toolbar('删除'));
    await win.until(`return document.querySelector('.sftp-question-text')?.textContent === args[0];`, 15000, `确认删除「${name}」？（目录及内容将被删除）`);
    await assert.rejects(win.cmd('GET', '/alert/text'), /no such alert/i);
    if (name === 'tree') await win.screenshot('sftp-delete-question.png');
    await win.click(await win.waitFor('.sftp-question button:not(.danger)'));
    await sleep(300);
    assert.equal(await win.run(`return document.querySelector('.sftp-question');`).then((r) => r.ok), null);
    assert.ok(readdirSync(remote).includes(name));
    await win.click(await toolbar('删除'));
    await win.click(await win.waitFor('.sftp-question button.danger'));
    await win.until(`return ![...document.querySelectorAll('.sftp-row')].some((r) => r.title === args[0]);`, 15000, name);
    assert.ok(!readdirSync(remote).includes(name));
  }
});

test('cancel a large download: the previous file stays, no temporary is left', { timeout: 90000 }, async () => {
  writeFileSync(join(local, 'down', 'large.bin'), 'previous content');
  await win.click(await row('large.bin'));
  await win.click(await toolbar('下载'));
  await portal.next();
  portal.send({ paths: [join(local, 'down', 'large.bin')] });
  await waitForProgress('large\\.bin · \\d+%$');
  await win.click(await win.waitFor('.sftp-cancel'));
  // A cancel the user asked for is shown as such: no failure, no error line.
  await waitForProgress('large\\.bin · 已取消$');
  await win.until(`return [...document.querySelectorAll('.sftp-toolbar button')].some((b) => !b.disabled);`);
  await sleep(300);
  assert.equal(await errorLine(), null);
  assert.equal(readFileSync(join(local, 'down', 'large.bin'), 'utf8'), 'previous content');
  assert.deepEqual(readdirSync(join(local, 'down')).sort(), ['large.bin', 'saved.bin']);
});

test('a file dragged from the desktop onto the panel is uploaded into the current folder', { timeout: 90000 }, async () => {
  const data = randomBytes(5000);
  writeFileSync(join(local, 'dropped.bin'), data);
  const source = jsonHelper([join(ROOT, 'tests/support/drag_source.py'), '1210', '880', join(local, 'dropped.bin')]);
  try {
    const [sx, sy, sw, sh] = (await source.next()).ready;
    const win_ = await win.cmd('GET', '/window/rect');
    const list = await win.run(`const r = document.querySelector('.sftp-list').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];`);
    const [tx, ty] = [Math.round(win_.x + list.ok[0]), Math.round(win_.y + list.ok[1])];
    const xdo = (...a) => execFileSync('xdotool', a.map(String));
    xdo('mousemove', sx + sw / 2, sy + sh / 2);
    xdo('mousedown', 1);
    // A drag starts once the pointer has moved a few pixels with the button held.
    for (let i = 1; i <= 20; i++) {
      xdo('mousemove', Math.round(sx + sw / 2 + ((tx - sx - sw / 2) * i) / 20), Math.round(sy + sh / 2 + ((ty - sy - sh / 2) * i) / 20));
      await sleep(50);
    }
    await sleep(300);
    xdo('mouseup', 1);
    assert.deepEqual(await source.next(), { dropped: true });
    await row('dropped.bin');
    assert.deepEqual(readFileSync(join(remote, 'dropped.bin')), data);
  } finally {
    source.stop();
  }
});

test('the panel in both themes', { timeout: 60000 }, async () => {
  const settle = `await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await new Promise((r) => setTimeout(r, 300));`;
  await win.click(await row('renamed.bin'));
  await win.run(`document.documentElement.removeAttribute('data-theme'); ${settle}`);
  await win.screenshot('sftp-panel-dark.png');
  const bg = await win.run(`return getComputedStyle(document.querySelector('.sftp-panel')).backgroundColor;`);
  assert.equal(bg.ok, 'rgb(23, 24, 29)');
  await win.run(`document.documentElement.setAttribute('data-theme', 'light'); ${settle}`);
  await win.screenshot('sftp-panel-light.png');
  const light = await win.run(`return getComputedStyle(document.querySelector('.sftp-panel')).backgroundColor;`);
  assert.equal(light.ok, 'rgb(245, 246, 248)');
  await win.run(`document.documentElement.removeAttribute('data-theme'); return null;`);
});
