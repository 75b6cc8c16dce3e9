// The settings and reporting in the real window: the dialog's theme and font size reach an open
// terminal; the usage events of a connect reach the reporting service as one batch without a host,
// user or password in it; an error thrown in the page arrives as an error report; a link printed in
// the terminal opens in the desktop's browser on Ctrl+click.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWindow, SCREEN_TEXT, testServers } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const home = mkdtempSync(join(tmpdir(), 'tarvel-e2e-settings-'));
const configHome = join(home, 'config');
const opened = join(home, 'opened.txt');
const INTERVAL = 20000;
let win;
let env;
let logStart = 0;

// The desktop's browser, as far as GIO's lookup of the https handler goes: a script that notes the
// address it was asked to open.
function installRecordingBrowser() {
  const script = join(home, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, 'applications'), { recursive: true });
  writeFileSync(
    join(home, 'applications', 'tarvel-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  mkdirSync(configHome, { recursive: true });
  writeFileSync(
    join(configHome, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=tarvel-test-browser.desktop\nx-scheme-handler/http=tarvel-test-browser.desktop\n',
  );
}

/** What the recording server received since this test file began, as parsed request lines. */
function requests() {
  return readFileSync(env.HTTPS_LOG, 'utf8')
    .slice(logStart)
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => JSON.parse(l))
    .filter((l) => l.kind === 'request')
    .map((l) => ({ ...l, text: Buffer.from(l.body, 'base64').toString('utf8') }));
}

async function waitForRequests(pred, timeoutMs) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const found = requests().filter(pred);
    if (found.length > 0) return found;
    if (Date.now() > until) throw new Error('the reporting service received nothing that matches');
    await sleep(250);
  }
}

const screenText = SCREEN_TEXT;
const typeInTerminal = (text) => win.typeInTerminal(text);

before(async () => {
  env = await testServers();
  logStart = readFileSync(env.HTTPS_LOG, 'utf8').length;
  installRecordingBrowser();
  const folder = join(home, 'com.sshtarvel.app');
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, 'backend-config.json'),
    JSON.stringify({ baseUrl: `https://127.0.0.1:${env.HTTPS_PORT}`, caFile: env.HTTPS_CA, reportInterval: INTERVAL }),
  );
  win = await openWindow({ dataHome: home, env: { SSH_TARVEL_APP_SECRET: env.REPORT_SECRET, XDG_CONFIG_HOME: configHome } });
});
after(async () => {
  await win?.close();
});

test('a connect: its usage events arrive as one signed batch without host, user or password', { timeout: 90000 }, async () => {
  await win.click(await win.waitFor('.new-btn'));
  await win.fillConnectDialog({ host: '127.0.0.1', port: env.SSHD_PORT, username: env.USER, password: env.PASSWORD });
  await win.click(await win.waitFor('.connect-dialog button[type="submit"]'));
  await win.until(`return document.querySelector('.connect-dialog') === null && (() => {${screenText}})().includes('$');`);

  const [batch, ...more] = await waitForRequests((r) => r.path === '/v1/analytics/events', INTERVAL + 15000);
  assert.equal(more.length, 0, 'one report for the interval');
  assert.equal(batch.signatureValid, true);
  const body = JSON.parse(batch.text);
  assert.equal(body.event, 'usage');
  assert.deepEqual(
    body.properties.events.map((e) => e.name),
    ['app_started', 'connection_opened'],
  );
  assert.equal(body.properties.events[1].authType, 'password');
  for (const secret of ['127.0.0.1', 'localhost', env.USER, env.PASSWORD, env.SSHD_PORT]) {
    assert.ok(!batch.text.includes(secret), `the batch names ${secret}: ${batch.text}`);
  }
});

test('an error thrown in the page and a rejection nobody handles arrive as error reports', { timeout: 60000 }, async () => {
  await win.run(`setTimeout(() => { throw new Error('e2e-thrown-42'); }, 0);
    Promise.reject(new Error('e2e-rejected-43'));
    return null;`);
  const reports = await waitForRequests((r) => r.path === '/v1/logs/error' && r.text.includes('e2e-rejected-43'), 15000);
  assert.equal(reports[0].signatureValid, true);
  const thrown = await waitForRequests((r) => r.path === '/v1/logs/error' && r.text.includes('e2e-thrown-42'), 15000);
  const body = JSON.parse(thrown[0].text);
  assert.match(body.message, /e2e-thrown-42/);
  assert.equal(typeof body.stack, 'string');
  assert.equal(body.os, 'linux');
});

test('theme and font size saved in the dialog reach the open terminal, which reports its new size', { timeout: 90000 }, async () => {
  const before = await win.sttySize('before');
  const fontBefore = await win.run(`return getComputedStyle(document.querySelector('.terminal-pane.active .xterm-rows')).fontSize;`);
  assert.equal(fontBefore.ok, '13px');

  await win.click(await win.waitFor('.tool-btn[title="设置 (Ctrl+,)"]'));
  const slider = await win.waitFor('.settings-modal input[type="range"]');
  await win.until(`return !!document.querySelector('.settings-modal input[type="range"]');`);
  const buttons = await win.run(`return [...document.querySelectorAll('.theme-choices button')].map((b) => b.textContent);`);
  assert.deepEqual(buttons.ok, ['浅色', '深色', '跟随系统']);
  await win.click(await win.waitFor('.theme-choices button:nth-child(1)'));
  // Real key presses on the slider: five steps up, 13 to 18.
  await win.type(slider, '\uE014'.repeat(5));
  const label = await win.run(`return [...document.querySelectorAll('.settings-modal .form-group > span')].map((s) => s.textContent).find((t) => t.startsWith('终端字体大小'));`);
  assert.equal(label.ok, '终端字体大小（18px）');
  await win.screenshot('settings-dialog.png');
  const saveButton = await win.run(`return [...document.querySelectorAll('.settings-modal .actions button')].findIndex((b) => b.textContent === '保存设置');`);
  await win.click(await win.waitFor(`.settings-modal .actions button:nth-child(${saveButton.ok + 1})`));
  await win.until(`return document.querySelector('.settings-saved')?.textContent === '设置已保存';`);
  assert.deepEqual(await win.run(`return document.documentElement.getAttribute('data-theme');`), { ok: 'light' });
  await win.click(await win.waitFor('.settings-modal .btn-close'));

  await win.until(`return getComputedStyle(document.querySelector('.terminal-pane.active .xterm-rows')).fontSize === '18px';`);
  const colors = await win.run(`const t = document.querySelector('.terminal-pane.active .xterm-viewport');
    return [getComputedStyle(t).backgroundColor, getComputedStyle(document.querySelector('.terminal-pane.active .xterm-rows')).color];`);
  assert.deepEqual(colors.ok, ['rgb(255, 255, 255)', 'rgb(26, 29, 35)']);
  const after = await win.sttySize('after');
  assert.ok(after[0] < before[0] && after[1] < before[1], `the shell learnt the new size: ${before} -> ${after}`);
  await win.run(`await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await new Promise((r) => setTimeout(r, 300));`);
  const shot = await win.screenshot('settings-light-18px.png');
  assert.ok(existsSync(shot));
  // The next start keeps them.
  const stored = JSON.parse(readFileSync(join(home, 'com.sshtarvel.app', 'settings.json'), 'utf8'));
  assert.equal(stored.theme, 'light');
  assert.equal(stored.fontSize, 18);
});

test('a link printed in the terminal opens in the browser on Ctrl+click, not on a plain click', { timeout: 60000 }, async () => {
  await typeInTerminal(`clear; echo https://example.test/docs?page=$((40+2))\uE007`);
  await win.until(`return (() => {${screenText}})().includes('https://example.test/docs?page=42');`);
  const spot = await win.run(`
    const rows = [...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')];
    const row = rows.find((r) => r.textContent.includes('https://example.test/docs?page=42') && !r.textContent.includes('echo'));
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.textContent.indexOf('example');
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(n, at);
      range.setEnd(n, at + 1);
      const box = range.getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
    }
    return null;`);
  assert.ok(Array.isArray(spot.ok), JSON.stringify(spot));
  const [x, y] = spot.ok;
  const click = (withCtrl) =>
    win.cmd('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: withCtrl
            ? [{ type: 'keyDown', value: '\uE009' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: '\uE009' }]
            : [{ type: 'pause' }],
        },
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: x - 5, y, origin: 'viewport' },
            { type: 'pointerMove', x, y, origin: 'viewport', duration: 100 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    });
  await click(false);
  await win.cmd('DELETE', '/actions');
  await sleep(1000);
  assert.ok(!existsSync(opened), 'a plain click opens nothing');
  await click(true);
  await win.cmd('DELETE', '/actions');
  for (let i = 0; i < 50 && !existsSync(opened); i++) await sleep(100);
  assert.equal(readFileSync(opened, 'utf8'), 'https://example.test/docs?page=42\n');
  // Any other scheme is refused before anything starts.
  const refused = await win.run(`return await window.api.openExternal('file:///etc/passwd');`);
  assert.deepEqual(refused, { err: '打开链接失败: 只能打开 http 或 https 地址，不能打开 file: 地址' });
});
