// Host keys in the real window: a first use asks with the key's SHA256 fingerprint (as ssh-keygen
// shows it) and records it only when trusted; a changed key warns with both fingerprints and where
// the old one is recorded, ignores Enter, and is replaced only through a second, explicit click.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { ELEMENT, openWindow, testServers } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ENTER = '\uE007';
const ESCAPE = '\uE00C';

let env;
let win;
let knownHosts;

before(async () => {
  env = await testServers();
  // A data folder that has never seen the test servers.
  win = await openWindow({ trustTestServers: false });
  knownHosts = join(win.dataHome, 'com.sshtarvel.app', 'known_hosts');
});

after(async () => {
  await win?.close();
});

const sshdFolder = () => join(dirname(env.SSHD_LOG), 'sshd');
/** The sshd's public host key file for a key type as SSH names it. */
function hostKeyFile(keyType) {
  const short = keyType === 'ssh-ed25519' ? 'ed25519' : keyType.startsWith('ecdsa-') ? 'ecdsa' : 'rsa';
  return join(sshdFolder(), `ssh_host_${short}_key.pub`);
}
const keygenFingerprint = (pub) => execFileSync('ssh-keygen', ['-lf', pub], { encoding: 'utf8' }).split(' ')[1];
const publicKey = (pub) => readFileSync(pub, 'utf8').trim().split(' ').slice(0, 2).join(' ');
const readOr = (file, fallback) => {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return fallback;
  }
};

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

const settle = () => win.run(`await document.fonts.ready;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await new Promise((r) => setTimeout(r, 300));`);

const dialogText = async () => (await win.run(`return document.querySelector('.host-key-dialog')?.innerText ?? null;`)).ok;
const dialogOpen = () => win.run(`return !!document.querySelector('.host-key-dialog');`).then((r) => r.ok);
const submitConnect = async () => win.click(await win.find('.connect-dialog button[type="submit"]'));

test('a first use asks with the fingerprint; Escape refuses, "信任并记住" connects and records', { timeout: 120000 }, async () => {
  await win.click(await win.waitFor('.new-btn'));
  await win.fillConnectDialog({ name: 'fresh', host: '127.0.0.1', port: env.SSHD_PORT, username: env.USER, password: env.PASSWORD });
  await submitConnect();
  await win.waitFor('.host-key-dialog', 20000);
  await settle();
  await win.screenshot('host-key-first-use.png');
  const keyType = (await win.run(`return document.querySelector('.host-key-dialog .presented-type').textContent;`)).ok;
  const text = await dialogText();
  assert.match(text, /首次连接此服务器/);
  assert.ok(text.includes(`127.0.0.1:${env.SSHD_PORT}`), text);
  assert.ok(text.includes(keygenFingerprint(hostKeyFile(keyType))), `${text}\nexpected ${keygenFingerprint(hostKeyFile(keyType))}`);
  // The focus is in the dialog, on its default button.
  assert.equal((await win.run(`return document.activeElement?.getAttribute('name');`)).ok, 'trust');

  // Escape, pressed as a key: refused, nothing recorded, the connect dialog says why.
  await win.keys(ESCAPE);
  await win.until(`return !document.querySelector('.host-key-dialog') && /主机密钥校验失败/.test(document.querySelector('.connect-dialog .form-error')?.textContent ?? '');`, 20000);
  assert.equal(readOr(knownHosts, ''), '');
  await settle();
  await win.screenshot('host-key-first-use-refused.png');

  // Again; trusted with a click.
  await submitConnect();
  await win.waitFor('.host-key-dialog', 20000);
  await win.click(await byText('button', '信任并记住', "//div[contains(@class,'host-key-dialog')]"));
  await win.until(`return document.querySelector('.connect-dialog') === null && !!document.querySelector('.tab.active');`, 20000);
  assert.equal(readOr(knownHosts, ''), `[127.0.0.1]:${env.SSHD_PORT} ${publicKey(hostKeyFile(keyType))}\n`);
  await settle();
  await win.screenshot('host-key-trusted-connected.png');
});

test('a changed key warns with both fingerprints and where; Enter does nothing; replace takes two clicks', { timeout: 120000 }, async () => {
  // The recorded key is made another one: as if the server's key had changed since.
  const other = publicKey(env.OTHER_HOST_KEY_PUB);
  writeFileSync(knownHosts, `[127.0.0.1]:${env.SSHD_PORT} ${other}\n`);

  await win.click(await win.waitFor('.new-btn'));
  await win.fillConnectDialog({ name: 'changed', host: '127.0.0.1', port: env.SSHD_PORT, username: env.USER, password: env.PASSWORD });
  await submitConnect();
  await win.waitFor('.host-key-dialog.changed', 20000);
  await settle();
  await win.screenshot('host-key-changed.png');
  const keyType = (await win.run(`return document.querySelector('.host-key-dialog .presented-type').textContent;`)).ok;
  const text = await dialogText();
  assert.match(text, /警告：服务器的主机密钥已变更/);
  assert.ok(text.includes(keygenFingerprint(env.OTHER_HOST_KEY_PUB)), text);
  assert.ok(text.includes(keygenFingerprint(hostKeyFile(keyType))), text);
  assert.ok(text.includes(`记录于 ${knownHosts} 第 1 行`), text);

  // Enter, as a key, on the focused button: nothing is answered.
  await win.keys(ENTER);
  await sleep(800);
  assert.ok(await dialogOpen(), 'Enter closed the warning');
  assert.equal(readFileSync(knownHosts, 'utf8'), `[127.0.0.1]:${env.SSHD_PORT} ${other}\n`);

  await win.click(await win.find('.host-key-dialog button[name="replace"]'));
  await win.waitFor('.host-key-dialog .host-key-replace-warning');
  await settle();
  await win.screenshot('host-key-replace-confirm.png');
  await win.keys(ENTER);
  await sleep(800);
  // Enter on "返回" (which has the focus) steps back at most; it never replaces.
  assert.ok(await dialogOpen(), 'Enter answered the warning');
  assert.equal(readFileSync(knownHosts, 'utf8'), `[127.0.0.1]:${env.SSHD_PORT} ${other}\n`);
  if (!(await win.run(`return !!document.querySelector('.host-key-dialog button[name="confirm-replace"]');`)).ok)
    await win.click(await win.find('.host-key-dialog button[name="replace"]'));
  await win.click(await win.waitFor('.host-key-dialog button[name="confirm-replace"]'));
  await win.until(`return document.querySelector('.connect-dialog') === null && document.querySelectorAll('.tab').length === 2;`, 20000);
  assert.equal(readFileSync(knownHosts, 'utf8'), `[127.0.0.1]:${env.SSHD_PORT} ${publicKey(hostKeyFile(keyType))}\n`);
  await settle();
  await win.screenshot('host-key-replaced-connected.png');
});
