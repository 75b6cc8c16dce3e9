// Shared by the window benchmarks: the test servers' environment, the program's window with one tab
// per click on a saved session, urxvt (the native terminal they are measured against) and the screen
// watcher. Everything runs on the X display the benchmark was started under (bench/run.sh: Xvfb).
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openWindow } from '../tests/e2e/webdriver.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const SCREEN_WATCH = process.env.SCREEN_WATCH ?? join(ROOT, 'build', 'bench', 'tools', 'screen_watch');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export function readEnv(file) {
  return Object.fromEntries(
    readFileSync(file, 'utf8').split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
}

const SSH_OPTIONS = ['-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', '-o', 'BatchMode=yes'];

/** The OpenSSH client's arguments for the test server, `-tt` and a key login. */
export function sshArgs(env, ...remote) {
  return ['-tt', '-i', env.KEY_ED25519, '-p', env.SSHD_PORT, ...SSH_OPTIONS, `${env.USER}@127.0.0.1`, ...remote];
}

/** Runs `command` on the test server and returns its output. */
export function remote(env, command) {
  return execFileSync('ssh', ['-i', env.KEY_ED25519, '-p', env.SSHD_PORT, ...SSH_OPTIONS, `${env.USER}@127.0.0.1`, command]).toString();
}

/**
 * A file of `mb` million characters of base64 text (76 a line) in the test user's home, made once:
 * the same stream for every terminal. Returns its name and size in bytes.
 */
export function floodFile(env, mb) {
  const name = `tarvel-flood-${mb}.txt`;
  const bytes = Number(remote(env, `test -s ${name} || head -c ${mb * 750000} /dev/urandom | base64 > ${name}; wc -c < ${name}`).trim());
  return { name, bytes };
}

/** The terminals' renderer the window benchmarks ask for (BENCH_RENDERER=dom|webgl); the default when unset. */
export const RENDERER = process.env.BENCH_RENDERER ?? '';

/**
 * The program's window with a saved session "bench" (key login), clicked `tabs` times: one tab each,
 * every one at its prompt. Returns the window and the tabs' connection ids, in order.
 */
export async function windowWithTabs(env, tabs = 1) {
  const win = await openWindow({ compositing: 'auto' });
  await win.cmd('POST', '/timeouts', { script: 600000 });
  await win.waitFor('.welcome');
  if (tabs === 0) return { win, ids: [] };
  await win
    .run(
      `await window.api.saveSession({ id: 'bench', name: 'bench', host: '127.0.0.1', port: Number(args[0]), username: args[1],
        authType: 'key', privateKeyPath: args[2], savePassword: false, createdAt: 0, updatedAt: 0 });
       if (args[3]) localStorage.setItem('tarvel.renderer', args[3]); else localStorage.removeItem('tarvel.renderer');
       location.reload();`,
      env.SSHD_PORT, env.USER, env.KEY_ED25519, RENDERER,
    )
    .catch(() => undefined);
  await win.waitFor('.session-item');
  await win.run(`const connect = window.api.connect;
    window.__benchIds = [];
    window.api.connect = async (...a) => { const r = await connect(...a); window.__benchIds.push(r.id); return r; };`);
  for (let i = 0; i < tabs; i++) {
    await win.run(`document.querySelector('.session-item').click();`);
    await win.until(`${SCREEN_TEXT} return window.__benchIds.length === ${i + 1} && screenText(window.__benchIds[${i}]).includes('$');`, 30000);
  }
  const ids = (await win.run('return window.__benchIds;')).ok;
  return { win, ids };
}

/**
 * Page-side source of a function `screenText(id)`: the active terminal's screen as text, read from
 * the terminal when the page exposes it, else from the DOM renderer's rows.
 */
export const SCREEN_TEXT = `
  const screenText = (id) => {
    const probe = id !== null && window.__tarvelTerminals?.get(id);
    if (probe) return probe.screen().join('\\n');
    return [...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')].map((r) => r.textContent).join('\\n');
  };`;

/** Waits for a process whose command line starts with `name` and is newer than `after` (pgrep -n). */
export function pidOf(pattern) {
  try {
    return Number(execFileSync('pgrep', ['-n', '-f', pattern]).toString().trim());
  } catch {
    return null;
  }
}

/**
 * Proportional set size of `pid` and every process below it, in kB, by command name; `anon` is the
 * part of it that is the process's own memory (its share of libraries and fonts depends on what
 * else on the machine maps them).
 */
export function pssTree(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      /* gone */
    }
  }
  const out = [];
  const visit = (p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const pss = Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      const anon = Number(/^Pss_Anon:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      out.push({ pid: p, name, pss, anon });
    } catch {
      /* gone */
    }
    for (const c of children.get(p) ?? []) visit(c);
  };
  visit(pid);
  return out;
}

/** Starts urxvt running `args` (a terminal `cols`x`rows`); resolves with the process. */
export function urxvt(args, { cols = 115, rows = 47 } = {}) {
  return spawn('urxvt', ['-geometry', `${cols}x${rows}+0+0`, '-sl', '5000', '-e', ...args], { stdio: 'ignore' });
}

export function exited(proc) {
  return new Promise((r) => (proc.exitCode !== null ? r(proc.exitCode) : proc.on('exit', r)));
}

/** Milliseconds from a key press (xdotool syntax) to the screen coming to rest; Infinity after a minute. */
export function keyToRest(combo, settleMs = 1500) {
  try {
    return Number(execFileSync(SCREEN_WATCH, ['key', combo, String(settleMs)]).toString().trim());
  } catch {
    return Infinity; // not at rest within the watcher's minute
  }
}

/** Focuses the newest visible window of that name (or class); waits up to 20 s for it to map. */
export function focusWindow(nameOrClass, byClass = false) {
  const search = ['search', '--sync', '--onlyvisible', byClass ? '--class' : '--name', nameOrClass];
  const ids = execFileSync('timeout', ['20', 'xdotool', ...search]).toString().trim().split('\n');
  execFileSync('xdotool', ['windowfocus', '--sync', ids[ids.length - 1]]);
}

/** CPU time `pid` has used so far (user and system), in milliseconds. */
export function cpuMs(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(f[11]) + Number(f[12])) * 1000) / CLOCK_TICKS;
}
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString());

/** CPU time of `pid` in milliseconds, split into its main thread and all its other threads. */
export function cpuMsByThread(pid) {
  const total = cpuMs(pid);
  let main = 0;
  try {
    const f = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    main = ((Number(f[11]) + Number(f[12])) * 1000) / CLOCK_TICKS;
  } catch {
    /* gone */
  }
  return { main, others: total - main };
}

/** The web process below the program `pid` (WebKitGTK's renderer of the page), or null. */
export function webProcessOf(pid) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const [comm, rest] = readFileSync(`/proc/${d}/stat`, 'utf8').split(') ');
      if (Number(rest.split(' ')[1]) === pid && comm.endsWith('(WebKitWebProces')) return Number(d);
    } catch {
      /* gone */
    }
  }
  return null;
}

/** The window program's process (the newest one of the binary under test). */
export function windowPid() {
  return pidOf(`^${process.env.TARVEL_BINARY ?? join(ROOT, 'build', 'ssh-tarvel')}( |$)`);
}
