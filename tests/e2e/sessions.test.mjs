// What a user does in the real window: connect through the dialog, type into the terminal, save a
// session with its password, find it after a restart and connect with one click, resize, close.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWindow, SCREEN_TEXT, testServers } from './webdriver.mjs';

const dataHome = mkdtempSync(join(tmpdir(), 'tarvel-e2e-sessions-'));
let win;
after(async () => {
  await win?.close();
});

const screenText = SCREEN_TEXT;
const typeInTerminal = (text) => win.typeInTerminal(text);
const sttySize = (marker) => win.sttySize(marker);

test('connect through the dialog, save with the password, type and read the answer', { timeout: 90000 }, async () => {
  const env = await testServers();
  win = await openWindow({ dataHome });
  await win.connectThroughDialog(env, { name: 'e2e-server', save: '保存连接和密码，一键连接' });
  const tab = await win.run(`return document.querySelector('.tab.active .tab-name').textContent;`);
  assert.equal(tab.ok, 'e2e-server');
  await win.until(`return (() => {${screenText}})().includes('$');`);
  await typeInTerminal('echo hello-$((6*7))\uE007');
  await win.until(`return (() => {${screenText}})().includes('hello-42');`);
  await win.screenshot('terminal.png');

  const sessions = await win.run(`return await window.api.listSessions();`);
  assert.equal(sessions.ok.length, 1);
  assert.equal(sessions.ok[0].name, 'e2e-server');
  assert.equal(sessions.ok[0].savePassword, true);
  assert.equal(sessions.ok[0].password, undefined);
});

test('resizing the window changes what the remote terminal sees', { timeout: 90000 }, async () => {
  const before = await sttySize('size-a');
  await win.cmd('POST', '/window/rect', { width: 900, height: 640 });
  await new Promise((r) => setTimeout(r, 500));
  const after = await sttySize('size-b');
  assert.ok(after[0] < before[0] && after[1] < before[1], `${before} then ${after}`);
  await win.cmd('POST', '/window/rect', { width: 1200, height: 800 });
});

test('after a restart the saved session connects with one click; closing the tab ends it', { timeout: 90000 }, async () => {
  await win.close();
  win = await openWindow({ dataHome });
  const item = await win.waitFor('.session-item');
  const name = await win.run(`return document.querySelector('.session-item .session-name').textContent;`);
  assert.equal(name.ok, 'e2e-server');
  await win.screenshot('sidebar.png');
  await win.click(item);
  await win.until(`return !!document.querySelector('.tab.active');`);
  await win.until(`return (() => {${screenText}})().includes('$');`);
  await typeInTerminal('echo again-$((40+2))\uE007');
  await win.until(`return (() => {${screenText}})().includes('again-42');`);
  await win.screenshot('reconnected.png');

  const id = await win.run(`return document.querySelector('.tab.active .tab-name').textContent;`);
  await win.click(await win.find('.tab.active .tab-close'));
  await win.until(`return document.querySelectorAll('.tab').length === 0 && !!document.querySelector('.welcome');`);
  const gone = await win.run(`return await window.api.sendInput(args[0], 'x');`, id.ok);
  assert.deepEqual(gone, { err: '连接不存在' });
});
