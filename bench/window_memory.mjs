// Memory of the real window with 0, 10 and 30 idle tabs, and with 10 tabs that each took a flood,
// as PSS per process (the program, its web process, its network process), against urxvt running
// `ssh -tt` as many times (one window each), and the trivial WebKitGTK window for the empty case.
// Usage: node bench/window_memory.mjs ENV_FILE [FLOOD_MEGABYTES]  (under xvfb-run; see bench/run.sh)
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { ROOT, SCREEN_TEXT, exited, floodFile, pssTree, readEnv, sleep, sshArgs, urxvt, windowPid, windowWithTabs } from './window_common.mjs';

const [envFile, floodText = '10'] = process.argv.slice(2);
// The budget for 10 tabs that each took a flood (default scrollback, 5000 lines), PSS of the program
// and all its processes: 10 idle tabs (~260 MB), each terminal's scrollback in xterm.js (5000 lines of
// 115 cells at 12 bytes, ~7 MB), the page's backlog (at most 512 Ki characters a tab, 1 MiB) and the
// script heap's slack after the floods.
const FLOODED_BUDGET_MB = 480;
const env = readEnv(envFile);
const flood = floodFile(env, Number(floodText));
const mb = (kb) => (kb / 1024).toFixed(0);

function describe(tree) {
  const byName = new Map();
  for (const p of tree) byName.set(p.name, (byName.get(p.name) ?? 0) + p.pss);
  const total = tree.reduce((a, p) => a + p.pss, 0);
  const anon = tree.reduce((a, p) => a + p.anon, 0);
  return { total, text: `${mb(total)} MB (${[...byName].map(([n, k]) => `${n} ${mb(k)}`).join(', ')}; anonymous ${mb(anon)})` };
}

async function windowMemory(tabs, floodEach) {
  const { win, ids } = await windowWithTabs(env, tabs);
  try {
    if (floodEach) {
      // Each tab is shown while it takes its flood, as a user watches it (a hidden tab holds its output back).
      for (const [i, id] of ids.entries()) {
        await win.run(`${SCREEN_TEXT}
          document.querySelectorAll('.tab')[args[2]].click();
          await window.api.sendInput(args[0], 'cat ' + args[1] + '; echo FLOOD-END-$((6*7))\\r');
          const until = performance.now() + 300000;
          while (!screenText(args[0]).includes('FLOOD-END-42') && performance.now() < until) await new Promise((r) => setTimeout(r, 200));`,
          id, flood.name, i);
      }
    }
    await sleep(3000);
    return describe(pssTree(windowPid()));
  } finally {
    await win.close();
  }
}

async function urxvtMemory(count) {
  const terms = [];
  for (let i = 0; i < count; i++) terms.push(urxvt(['ssh', ...sshArgs(env)]));
  await sleep(3000 + count * 150);
  const trees = terms.flatMap((t) => pssTree(t.pid));
  for (const t of terms) t.kill();
  await Promise.all(terms.map(exited));
  return describe(trees);
}

async function trivialMemory() {
  const p = spawn(join(ROOT, 'build', 'bench', 'tools', 'trivial_webview'), { stdio: 'ignore' });
  await sleep(3000);
  const d = describe(pssTree(p.pid));
  p.kill();
  await exited(p);
  return d;
}

const rows = [];
// BENCH_MEMORY_FLOODED_ONLY=1 measures only the 10 flooded tabs.
const idleCases = process.env.BENCH_MEMORY_FLOODED_ONLY === '1' ? [] : [10, 30];
if (idleCases.length) {
  const empty = await windowMemory(0, false);
  const floor = await trivialMemory();
  rows.push(`0 tabs: window ${empty.text}; trivial WebKitGTK window ${floor.text}; ratio ${(empty.total / floor.total).toFixed(2)}`);
}
for (const n of idleCases) {
  const w = await windowMemory(n, false);
  const u = await urxvtMemory(n);
  rows.push(`${n} idle tabs: window ${w.text}; ${n} urxvt + ssh ${u.text}; ratio ${(w.total / u.total).toFixed(2)}`);
}
const flooded = await windowMemory(10, true);
const u10 = await urxvtMemory(10);
rows.push(`10 tabs after a ${(flood.bytes / 1e6).toFixed(0)} MB flood each: window ${flooded.text}; 10 urxvt + ssh (idle) ${u10.text}; ratio ${(flooded.total / u10.total).toFixed(2)}`);
rows.push(`budget for 10 flooded tabs: ${FLOODED_BUDGET_MB} MB; ${flooded.total / 1024 <= FLOODED_BUDGET_MB ? 'met' : 'EXCEEDED'} (${mb(flooded.total)} MB)`);
for (const r of rows) console.log(r);
process.exit(0);
