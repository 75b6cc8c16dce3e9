// The toolbar's dialogs in the real window: forwards added from the tunnels dialog carry bytes and
// stop when closed, a saved session opens its forwards on connect, a quick command runs in the
// terminal, and one command goes to two tabs at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { connect } from 'node:net';
import { randomBytes, createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, openWindow, testServers } from './webdriver.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const dataHome = mkdtempSync(join(tmpdir(), 'tarvel-e2e-tools-'));
const body = randomBytes(256 * 1024);
const digest = (b) => createHash('sha256').update(b).digest('hex');
let win;
let http;
let httpPort;
const savedPort = await freePort();

/** Whether a TCP connection to 127.0.0.1:port is refused. */
function refused(port) {
  return new Promise((ok) => {
    const s = connect(port, '127.0.0.1');
    s.on('connect', () => {
      s.destroy();
      ok(false);
    });
    s.on('error', (e) => ok(e.code === 'ECONNREFUSED'));
  });
}

async function fetchThrough(port) {
  const r = await fetch(`http://127.0.0.1:${port}/`);
  return Buffer.from(await r.arrayBuffer());
}

function curlSocks(port) {
  return new Promise((ok, fail) =>
    execFile('curl', ['-s', '--max-time', '20', '--socks5-hostname', `127.0.0.1:${port}`, `http://localhost:${httpPort}/`],
      { encoding: 'buffer', maxBuffer: 4 << 20 }, (err, out) => (err ? fail(err) : ok(out))));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const screenText = `[...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')].map((r) => r.textContent).join('\\n')`;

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

before(async () => {
  http = createHttpServer((req, res) => res.end(body));
  await new Promise((r) => http.listen(0, '127.0.0.1', r));
  httpPort = http.address().port;
  const env = await testServers();
  // A saved session, as an earlier run would have left it, that opens a forward when it connects.
  const folder = join(dataHome, 'com.sshtarvel.app');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'sessions.json'), JSON.stringify([{
    id: 's-fwd', name: 'e2e-fwd', host: '127.0.0.1', port: Number(env.SSHD_PORT), username: env.USER, authType: 'key',
    privateKeyPath: env.KEY_ED25519, savePassword: false, createdAt: 1, updatedAt: 1,
    forwards: [{ type: 'local', listenHost: '127.0.0.1', listenPort: savedPort, targetHost: '127.0.0.1', targetPort: httpPort }],
  }]));
  win = await openWindow({ dataHome });
});

after(async () => {
  await win?.close();
  http?.close();
});

test('a saved session opens its forward once connected', { timeout: 90000 }, async () => {
  await win.click(await win.waitFor('.session-item'));
  await win.until(`return !!document.querySelector('.tab.active') && (${screenText}).includes('$');`);
  let got;
  for (let i = 0; i < 50 && !got; i++) got = await fetchThrough(savedPort).catch(() => sleep(200));
  assert.equal(digest(got), digest(body));
});

test('the tunnels dialog adds a local and a SOCKS5 forward that carry bytes, and closes them', { timeout: 120000 }, async () => {
  const localPort = await freePort();
  const socksPort = await freePort();
  await click('button', '隧道');
  await win.waitFor('.tunnels-dialog');
  await win.until(`return document.querySelectorAll('.tunnel-item').length === 1;`);
  assert.match((await win.run(`return document.querySelector('.saved-forward').textContent;`)).ok, new RegExp(`127.0.0.1:${savedPort}`));

  await typeInto('.tunnels-dialog input[name="listenPort"]', String(localPort));
  await typeInto('.tunnels-dialog input[name="targetHost"]', '127.0.0.1');
  await typeInto('.tunnels-dialog input[name="targetPort"]', String(httpPort));
  await click('button', '添加隧道');
  await win.until(`return [...document.querySelectorAll('.tunnel-addr')].some((e) => e.textContent === '127.0.0.1:${localPort} → 127.0.0.1:${httpPort}运行中');`);
  assert.equal(digest(await fetchThrough(localPort)), digest(body));

  await win.click(await win.waitFor('.tunnels-dialog select'));
  await win.click(await win.waitFor('.tunnels-dialog option[value="dynamic"]'));
  await win.waitFor('.tunnels-dialog .hint');
  await typeInto('.tunnels-dialog input[name="listenPort"]', String(socksPort));
  const hint = await win.run(`return document.querySelector('.tunnels-dialog .hint').textContent;`);
  assert.equal(hint.ok, `动态转发在本机开放 SOCKS5 代理，浏览器/应用指向 127.0.0.1:${socksPort} 即可。`);
  await click('button', '添加隧道');
  await win.until(`return [...document.querySelectorAll('.tunnel-addr')].some((e) => e.textContent === '127.0.0.1:${socksPort}（SOCKS5 代理）运行中');`);
  assert.equal(digest(await curlSocks(socksPort)), digest(body));
  await win.run(`await new Promise((r) => setTimeout(r, 300));`);
  await win.screenshot('tunnels-dialog.png');

  for (const text of [`127.0.0.1:${localPort} → 127.0.0.1:${httpPort}运行中`, `127.0.0.1:${socksPort}（SOCKS5 代理）运行中`]) {
    const item = `//div[contains(@class,"tunnel-item")][.//div[contains(@class,"tunnel-addr")][normalize-space(.)=${JSON.stringify(text)}]]`;
    await click('button', '停止', item);
  }
  await win.until(`return document.querySelectorAll('.tunnel-item').length === 1;`);
  assert.equal(await refused(localPort), true);
  assert.equal(await refused(socksPort), true);
  assert.equal(digest(await fetchThrough(savedPort)), digest(body));
  await click('button', '关闭', '//div[contains(@class,"tunnels-dialog")]/div[contains(@class,"actions")]');
  await win.until(`return document.querySelector('.tunnels-dialog') === null;`);
});

test('a quick command is saved and runs in the active terminal', { timeout: 90000 }, async () => {
  await click('button', '快捷命令');
  await typeInto('.quick-commands-dialog input[name="name"]', '回答');
  await typeInto('.quick-commands-dialog input[name="group"]', 'e2e');
  await typeInto('.quick-commands-dialog textarea[name="command"]', 'echo quick-$((6*7))');
  await click('button', '添加');
  await win.until(`return document.querySelectorAll('.qc-item').length === 1 && document.querySelector('.qc-groups')?.textContent === '分组：e2e';`);
  await win.run(`await new Promise((r) => setTimeout(r, 300));`);
  await win.screenshot('quick-commands-dialog.png');
  await click('button', '执行');
  await win.until(`return document.querySelector('.quick-commands-dialog') === null && (${screenText}).includes('quick-42');`);
  const stored = await win.run(`return await window.api.listQuickCommands();`);
  assert.deepEqual(stored.ok.map(({ name, command, group }) => ({ name, command, group })), [{ name: '回答', command: 'echo quick-$((6*7))', group: 'e2e' }]);
});

test('a second tab whose saved forward cannot open still connects, and one command reaches both tabs', { timeout: 120000 }, async () => {
  await win.click(await win.waitFor('.session-item'));
  await win.until(`return document.querySelectorAll('.tab').length === 2;`);
  // The first tab holds the saved port: the notice names the backend's error, the tab stays.
  await win.until(`return (document.querySelector('.banner.error')?.textContent ?? '').startsWith('自动开启转发失败：本地转发 (-L) 127.0.0.1:${savedPort}');`);
  // The cause in plain words; the system's own in the tooltip.
  const notice = await win.run(`const b = document.querySelector('.banner.error'); return [b.textContent, b.title];`);
  assert.match(notice.ok[0], /绑定本地端口失败：地址已被占用（端口已被其他程序使用）$/);
  assert.match(notice.ok[1], /绑定本地端口失败: Address already in use \(os error 98\)$/);
  await win.until(`return (${screenText}).includes('$');`);

  await click('button', '批量命令');
  await win.waitFor('.batch-dialog');
  await click('button', '全选');
  const box = await win.waitFor('.batch-dialog textarea');
  await win.type(box, 'echo batch-$((7*6))\uE007');
  await click('button', '发送命令');
  await win.until(`return document.querySelector('.batch-results-heading')?.textContent === '执行结果（2/2 成功）';`);
  const names = await win.run(`return [...document.querySelectorAll('.batch-result-name')].map((e) => e.textContent);`);
  // Named as the tab bar names them.
  assert.deepEqual(names.ok, ['✓ e2e-fwd', '✓ e2e-fwd (2)']);
  await win.run(`await new Promise((r) => setTimeout(r, 300));`);
  await win.screenshot('batch-dialog.png');
  await win.click(await win.waitFor('.batch-dialog .actions .btn-secondary'));

  await win.until(`return (${screenText}).includes('batch-42');`);
  await win.click(await win.waitFor('.tab:not(.active)'));
  await win.until(`return (${screenText}).includes('batch-42');`);
  await win.screenshot('batch-both-tabs.png');
});
