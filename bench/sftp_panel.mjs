// A download through the SFTP panel in the real window (double click, the desktop's save chooser,
// until the progress line reads "完成") against OpenSSH's `sftp` getting the same file from the same
// server, in one run.
//   node bench/sftp_panel.mjs ENV_FILE [MEGABYTES] [ROUNDS]     (inside a D-Bus session and Xvfb)
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chownSync, closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPortal } from '../tests/e2e/desktop.mjs';
import { ELEMENT, openWindow } from '../tests/e2e/webdriver.mjs';

const [envFile, megabytes = '500', roundsText = '3'] = process.argv.slice(2);
const env = Object.fromEntries(
  readFileSync(envFile, 'utf8').split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
);
const size = Math.round(Number(megabytes) * 1e6);
const rounds = Number(roundsText);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const home = execFileSync('getent', ['passwd', env.USER], { encoding: 'utf8' }).split(':')[5];
const remoteDir = join(home, `bench-panel-${process.pid}`);
const local = mkdtempSync(join(tmpdir(), 'tarvel-bench-panel-'));
const { uid, gid } = statSync(home);
mkdirSync(remoteDir);
chownSync(remoteDir, uid, gid);
const remote = join(remoteDir, 'file.bin');
const fd = openSync(remote, 'w');
for (let left = size; left > 0; left -= 1 << 20) writeSync(fd, randomBytes(Math.min(left, 1 << 20)));
closeSync(fd);
chownSync(remote, uid, gid);

function openSshGet(target) {
  execFileSync('sftp', ['-q', '-b', '-', '-P', env.SSHD_PORT, '-i', env.KEY_ED25519, '-o', 'BatchMode=yes',
    '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR',
    `${env.USER}@127.0.0.1`], { input: `get ${remote} ${target}\n`, stdio: ['pipe', 'ignore', 'inherit'] });
}

const portal = await startPortal();
const win = await openWindow({ env: { GTK_USE_PORTAL: '1' } });
try {
  await win.connectThroughDialog(env);
  await win.click(await win.waitFor('.tool-btn[title^="打开/关闭 SFTP 面板"]'));
  const path = await win.waitFor('.sftp-path');
  await win.cmd('POST', `/element/${path}/clear`, {});
  await win.type(path, `${remoteDir}\uE007`);
  await win.until(`return [...document.querySelectorAll('.sftp-row')].some((r) => r.title === 'file.bin');`);
  const row = (await win.cmd('POST', '/elements', { using: 'css selector', value: '.sftp-row[title="file.bin"]' }))[0][ELEMENT];
  const best = { panel: 0, sftp: 0 };
  for (let r = 1; r <= rounds; r++) {
    const target = join(local, 'panel.bin');
    rmSync(target, { force: true });
    await win.run(`window.__benchDone = false;
      window.__benchOff?.();
      window.__benchOff = window.api.onTransferProgress((p) => { if (p.phase === 'done') window.__benchDone = true; });
      return null;`);
    const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await win.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: { [ELEMENT]: row }, x: 0, y: 0 }, ...click, ...click] }] });
    await portal.next();
    const start = performance.now();
    portal.send({ paths: [target] });
    for (;;) {
      const shown = await win.run(`return window.__benchDone && document.querySelector('.sftp-progress-text')?.textContent.endsWith('完成');`);
      if (shown.ok) break;
      await sleep(10);
    }
    const panel = size / ((performance.now() - start) / 1000);
    if (statSync(target).size !== size) throw new Error('incomplete download');
    const t0 = performance.now();
    openSshGet(join(local, 'sftp.bin'));
    const sftp = size / ((performance.now() - t0) / 1000);
    best.panel = Math.max(best.panel, panel);
    best.sftp = Math.max(best.sftp, sftp);
    console.log(`round ${r}: panel ${(panel / 1e6).toFixed(1)} MB/s, sftp ${(sftp / 1e6).toFixed(1)} MB/s`);
  }
  console.log(`best download of ${megabytes} MB: panel ${(best.panel / 1e6).toFixed(1)} MB/s, sftp ${(best.sftp / 1e6).toFixed(1)} MB/s, ratio ${(best.panel / best.sftp).toFixed(2)}`);
} finally {
  await win.close();
  portal.stop();
  rmSync(local, { recursive: true, force: true });
  rmSync(remoteDir, { recursive: true, force: true });
}
