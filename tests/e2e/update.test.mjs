// The update flow in the real window, against a release service on 127.0.0.1: "↻ 检查更新" →
// "发现新版本" with version, date, size and notes → "立即下载" with progress → "立即安装并重启".
// First in a development build (the check says how to update it and nothing is downloaded), then in
// a per-user installation made by the release archive's install.sh, which the update replaces and
// restarts.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { cpSync, existsSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWindow, ROOT } from './webdriver.mjs';
import { startReleaseService } from './release_service.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

async function settle(win) {
  await win.run(`await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
}

/** From the sidebar's button to the downloaded update, with screenshots along the way. */
async function checkAndDownload(win, shots) {
  await win.click(await win.waitFor('.sidebar-footer .dashed-btn:last-child'));
  const box = await win.waitFor('.update-modal');
  assert.match(await win.text(box), /点击下方按钮检查是否有新版本/);
  await win.click(await win.waitFor('.update-modal .modal-btn.primary'));
  await win.until(`return document.querySelector('.update-modal')?.textContent.includes('发现新版本');`, 20000);
  const available = await win.text(await win.find('.update-modal'));
  assert.match(available, /新版本：v0\.3\.2/);
  assert.match(available, /发布时间：2026\/12\/24/);
  assert.match(available, /安装包大小：\d+\.\d MB/);
  assert.match(available, /更新内容：\s*更快的 SFTP/);
  await settle(win);
  if (shots) await win.screenshot(`${shots}-available.png`);

  await win.click(await win.find('.update-modal .modal-btn.primary'));
  await win.until(`return /\\d (K|M)?B\\/s · [\\d.]+ (K|M)?B \\/ [\\d.]+ MB/.test(document.querySelector('.update-speed')?.textContent ?? '');`, 20000);
  const downloading = await win.text(await win.find('.update-modal'));
  assert.match(downloading, /正在下载更新/);
  assert.match(downloading, /\d+\.\d%/);
  assert.equal(await win.run(`return document.querySelector('.update-close');`).then((r) => r.ok), null);
  if (shots) await win.screenshot(`${shots}-downloading.png`);

  await win.until(`return document.querySelector('.update-modal')?.textContent.includes('更新已下载完成');`, 30000);
  await settle(win);
  if (shots) await win.screenshot(`${shots}-downloaded.png`);
}

test('development build: the check says how to update it, and nothing is downloaded', { timeout: 120000 }, async () => {
  const service = await startReleaseService({ bytesPerSecond: 1 << 20 });
  cleanups.push(() => service.close());
  service.publish('0.3.2', randomBytes(3 << 20), { notes: '更快的 SFTP\n修复若干问题' });
  const home = mkdtempSync(join(tmpdir(), 'tarvel-e2e-'));
  service.configure(join(home, 'com.sshtarvel.app'));
  const win = await openWindow({ dataHome: home });
  cleanups.push(() => win.close());
  await win.waitFor('.welcome');

  await win.click(await win.waitFor('.sidebar-footer .dashed-btn:last-child'));
  await win.click(await win.waitFor('.update-modal .modal-btn.primary'));
  await win.until(`return document.querySelector('.update-modal')?.textContent.includes('发现新版本');`, 20000);
  const manual = await win.text(await win.find('.update-manual'));
  assert.match(manual, /^这是开发构建，不能自行替换，也不会下载更新；请更新源码后重新构建，或解开 0\.3\.2 版的发布包/);
  const buttons = await win.run(`return [...document.querySelectorAll('.update-modal .modal-btn')].map((b) => b.textContent).join('|');`);
  assert.equal(buttons.ok, '稍后再说');
  await settle(win);
  await win.screenshot('update-development-build.png');
  assert.deepEqual(service.requests.filter((r) => r.endsWith('.tar.gz')), []);
  await win.click(await win.find('.update-close'));
  await win.until(`return document.querySelector('.update-modal') === null;`);
});

const BUILD = join(ROOT, 'build');
const version = readFileSync(join(BUILD, 'VERSION'), 'utf8').trim();
const archive = join(BUILD, `ssh-tarvel-${version}-linux-x86_64.tar.gz`);
const nextWindow = join(BUILD, 'tests', 'ssh-tarvel-next');

test('per-user installation: "立即安装并重启" switches current and starts the new version', {
  timeout: 180000,
  skip: existsSync(archive) && existsSync(nextWindow) ? false : 'build the packages first (cmake --build build --target package)',
}, async () => {
  // Install the release archive for a user of its own, and make the next version's archive.
  const w = mkdtempSync(join(tmpdir(), 'tarvel-e2e-install-'));
  const home = join(w, 'home');
  execFileSync('mkdir', ['-p', home, join(w, 'unpacked'), join(w, 'next')]);
  execFileSync('tar', ['-xzf', archive, '-C', join(w, 'unpacked')]);
  const top = readdirSync(join(w, 'unpacked'))[0];
  execFileSync(join(w, 'unpacked', top, 'install.sh'), [], { env: { ...process.env, HOME: home, XDG_DATA_HOME: '' } });
  const lib = join(home, '.local', 'lib', 'ssh-tarvel');
  const nextTop = top.replace(version, '0.3.2');
  cpSync(join(w, 'unpacked', top), join(w, 'next', nextTop), { recursive: true });
  cpSync(nextWindow, join(w, 'next', nextTop, 'bin', 'ssh-tarvel'));
  writeFileSync(join(w, 'next', nextTop, 'VERSION'), '0.3.2\n');
  execFileSync('tar', ['-czf', join(w, 'next.tar.gz'), '-C', join(w, 'next'), nextTop]);

  const service = await startReleaseService({ bytesPerSecond: 8 << 20 });
  cleanups.push(() => service.close());
  service.publish('0.3.2', readFileSync(join(w, 'next.tar.gz')), { notes: '更快的 SFTP' });
  const data = join(home, '.local', 'share', 'com.sshtarvel.app');
  service.configure(data);

  const win = await openWindow({ dataHome: join(home, '.local', 'share'), binary: join(home, '.local', 'bin', 'ssh-tarvel'), env: { HOME: home } });
  cleanups.push(() => win.close().catch(() => undefined));
  await win.waitFor('.welcome');
  await checkAndDownload(win, 'update-installed');
  await win.screenshot('update-installed-before-restart.png');
  await win.click(await win.find('.update-modal .modal-btn.primary'));

  // The new version starts on its own and the old window closes.
  const started = () => existsSync(join(data, 'ssh-tarvel.log')) && readFileSync(join(data, 'ssh-tarvel.log'), 'utf8').includes('OmbrelSSH Tarvel 0.3.2 starting');
  for (let i = 0; i < 150 && !started(); i++) await sleep(100);
  assert.ok(started(), readFileSync(join(data, 'ssh-tarvel.log'), 'utf8'));
  assert.equal(readlinkSync(join(lib, 'current')), '0.3.2');
  assert.ok(existsSync(join(lib, version)), 'the previous version is kept for a rollback');
  // End the restarted window: the one process running the new version's program.
  const program = join(lib, '0.3.2', 'bin', 'ssh-tarvel');
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === program) process.kill(Number(pid), 'SIGTERM');
    } catch {
      /* not ours or gone */
    }
  }
  execFileSync(join(lib, 'current', 'install.sh'), ['--uninstall'], { env: { ...process.env, HOME: home, XDG_DATA_HOME: '' } });
  assert.ok(!existsSync(lib));
});
