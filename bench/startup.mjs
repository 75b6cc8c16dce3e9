// Start-up and first prompt of the real window, side by side with the OpenSSH client:
//   - process start to the welcome page drawn (first contentful paint), from /proc;
//   - connect (the dialog's submit, key login) to the first prompt on the terminal screen, against
//     `ssh -tt` with the same key to the first prompt in its output.
// Usage: node bench/startup.mjs ENV_FILE ROUNDS   (under xvfb-run; see bench/run.sh)
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { openWindow } from '../tests/e2e/webdriver.mjs';

const [envFile, roundsText = '5'] = process.argv.slice(2);
const env = Object.fromEntries(
  readFileSync(envFile, 'utf8').split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
);
const rounds = Number(roundsText);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// When a process started, in milliseconds since the epoch.
function processStartMs(pid) {
  const ticks = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[19]);
  const bootSeconds = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);
  const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  return bootSeconds * 1000 + (ticks / hz) * 1000;
}

async function windowRound() {
  const win = await openWindow();
  try {
    await win.waitFor('.welcome');
    const pid = Number(execFileSync('pgrep', ['-n', '-x', 'ssh-tarvel']).toString());
    const painted = await win.run(`
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return performance.timeOrigin + (fcp ? fcp.startTime : performance.now());`);
    const startup = painted.ok - processStartMs(pid);

    // A saved session with key login, connected with one click in the sidebar, as a user does.
    await win.run(`await window.api.saveSession({ id: 'bench', name: 'bench', host: '127.0.0.1', port: Number(args[0]),
      username: args[1], authType: 'key', privateKeyPath: args[2], savePassword: false, createdAt: 0, updatedAt: 0 });
      location.reload();`, env.SSHD_PORT, env.USER, env.KEY_ED25519).catch(() => undefined);
    await win.waitFor('.session-item');
    const prompt = await win.run(`
      const t0 = performance.now();
      document.querySelector('.session-item').click();
      const rows = () => [...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')].map((r) => r.textContent).join('\\n');
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (rows().includes('$')) break;
        if (performance.now() - t0 > 20000) throw new Error('no prompt');
      }
      return { ms: performance.now() - t0 };`);
    if (prompt.err) throw new Error(prompt.err);
    return { startup, connect: prompt.ok?.ms };
  } finally {
    await win.close();
  }
}

function sshRound() {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const ssh = spawn('ssh', ['-tt', '-i', env.KEY_ED25519, '-p', env.SSHD_PORT, '-o', 'StrictHostKeyChecking=no',
      '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', `${env.USER}@127.0.0.1`], { stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    ssh.stdout.on('data', (d) => {
      out += d;
      if (out.includes('$')) {
        resolve(performance.now() - t0);
        ssh.kill();
      }
    });
    ssh.on('exit', () => reject(new Error('ssh ended before a prompt')));
  });
}

const startups = [];
const connects = [];
const sshConnects = [];
for (let i = 0; i < rounds; i++) {
  const w = await windowRound();
  startups.push(w.startup);
  connects.push(w.connect);
  sshConnects.push(await sshRound());
}
console.log(`process start to welcome page drawn: median ${median(startups).toFixed(0)} ms (${startups.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`connect to first prompt: tarvel ${median(connects).toFixed(0)} ms, ssh -tt ${median(sshConnects).toFixed(0)} ms, ratio ${(median(sshConnects) / median(connects)).toFixed(2)} (ssh time / tarvel time)`);
process.exit(0);
