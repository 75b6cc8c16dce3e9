// On-screen throughput of the real window against urxvt, on the same stream in the same X display:
// a file of base64 text printed with cat in a terminal of the same grid.
//   - the window: from the command sent to its last line on screen; characters lost are those that
//     reached the page but never xterm.js (the terminal's write refused them);
//   - urxvt running `ssh -tt HOST cat FILE`: its whole run, less that of `ssh -tt HOST true` (start-up,
//     login and exit), so that both figures are the stream alone.
// Usage: node bench/window_throughput.mjs ENV_FILE [MEGABYTES] [ROUNDS]  (under xvfb-run; bench/run.sh)
import { RENDERER, SCREEN_TEXT, cpuMs, cpuMsByThread, exited, floodFile, median, readEnv, sleep, sshArgs, urxvt, webProcessOf, windowPid, windowWithTabs } from './window_common.mjs';

const [envFile, mbText = '50', roundsText = '3'] = process.argv.slice(2);
const env = readEnv(envFile);
const mb = Number(mbText);
const rounds = Number(roundsText);
const flood = floodFile(env, mb);
const lines = Math.ceil(flood.bytes / 77);
const expectedChars = flood.bytes + lines; // the terminal turns every line end into CR LF

async function windowRound() {
  const { win, ids } = await windowWithTabs(env, 1);
  const id = ids[0];
  try {
    const grid = await win.run(`${SCREEN_TEXT}
      await window.api.sendInput(args[0], 'clear; stty size\\r');
      const size = /^(\\d+) (\\d+)$/m;
      for (let i = 0; i < 100 && !size.test(screenText(args[0])); i++) await new Promise((r) => setTimeout(r, 50));
      const [, rows, cols] = size.exec(screenText(args[0]));
      return { rows: Number(rows), cols: Number(cols) };`, id);
    const pid = windowPid();
    const web = webProcessOf(pid);
    const cpuBefore = cpuMs(pid);
    const threadsBefore = cpuMsByThread(pid);
    const webBefore = web ? cpuMs(web) : 0;
    const r = await win.run(`${SCREEN_TEXT}
      const id = args[0];
      const probe = window.__tarvelTerminals?.get(id);
      const parsedBefore = probe ? probe.parsed() : 0;
      let delivered = 0, refused = 0, failed = false, lastDelivery = performance.now();
      const error = console.error;
      console.error = (...a) => { if (String(a[0]).includes('终端写入失败')) failed = true; error(...a); };
      // Called after the terminal's own listener, for the same message.
      const off = window.api.onShellMessage((m) => {
        if (m.id !== id || m.type !== 'data') return;
        delivered += m.data.length;
        if (failed) refused += m.data.length;
        failed = false;
        lastDelivery = performance.now();
      });
      const t0 = performance.now();
      await window.api.sendInput(id, 'cat ' + args[1] + '; echo FLOOD-END-$((6*7))\\r');
      // Ends when the last line is on screen, or when nothing arrives and the screen stays the same
      // for five seconds (the last line was lost).
      let shown = null, screen = '', screenChanged = performance.now();
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const now = screenText(id);
        if (now.includes('FLOOD-END-42')) { shown = performance.now(); break; }
        if (now !== screen) { screen = now; screenChanged = performance.now(); }
        const quiet = performance.now() - Math.max(lastDelivery, screenChanged);
        if (delivered > 0 && quiet > 5000) break;
      }
      await new Promise((r) => setTimeout(r, 300));
      off();
      console.error = error;
      const parsed = probe ? probe.parsed() - parsedBefore : delivered - refused;
      return { ms: (shown ?? screenChanged) - t0, shown: shown !== null, delivered, lost: Math.max(refused, delivered - parsed) };`,
      id, flood.name);
    if (r.err) throw new Error(r.err);
    const threads = cpuMsByThread(pid);
    return {
      ...r.ok, ...grid.ok, cpu: cpuMs(pid) - cpuBefore,
      // The main thread paints the page into the window and hands events over; the others are the backend.
      backendCpu: threads.others - threadsBefore.others, mainCpu: threads.main - threadsBefore.main,
      webCpu: web ? cpuMs(web) - webBefore : NaN,
    };
  } finally {
    await win.close();
  }
}

async function urxvtRun(grid, ...remoteCommand) {
  const t0 = performance.now();
  await exited(urxvt(['ssh', ...sshArgs(env, ...remoteCommand)], grid));
  return performance.now() - t0;
}

const perMb = (ms) => (ms / (flood.bytes / 1e6)).toFixed(1);
const ours = [];
const theirs = [];
for (let i = 0; i < rounds; i++) {
  const w = await windowRound();
  const grid = { cols: w.cols, rows: w.rows };
  const base = median([await urxvtRun(grid, 'true'), await urxvtRun(grid, 'true'), await urxvtRun(grid, 'true')]);
  const total = await urxvtRun(grid, 'cat', flood.name);
  const u = total - base;
  ours.push(w);
  theirs.push(u);
  console.log(`round ${i + 1} (${w.cols}x${w.rows}): window ${(w.ms / 1000).toFixed(2)} s, ${w.lost} characters lost` +
    `${w.shown ? '' : ', last line never shown'}, ${w.delivered} delivered of ${expectedChars}, ` +
    `program (not its web process) ${(w.cpu / (flood.bytes / 1e6)).toFixed(1)} ms CPU per MB ` +
    `(backend threads ${perMb(w.backendCpu)}, main thread ${perMb(w.mainCpu)}), web process ${perMb(w.webCpu)}; ` +
    `urxvt ${(u / 1000).toFixed(2)} s (${(total / 1000).toFixed(2)} s less ${(base / 1000).toFixed(2)} s start and login)`);
  await sleep(500);
}
const oursMs = median(ours.map((w) => w.ms));
const theirsMs = median(theirs);
console.log(`on-screen throughput, ${(flood.bytes / 1e6).toFixed(1)} MB: window ${(flood.bytes / oursMs / 1000).toFixed(1)} MB/s ` +
  `(median ${(oursMs / 1000).toFixed(2)} s, lost ${median(ours.map((w) => w.lost))} characters, last line shown in ` +
  `${ours.filter((w) => w.shown).length}/${rounds}), urxvt ${(flood.bytes / theirsMs / 1000).toFixed(1)} MB/s ` +
  `(median ${(theirsMs / 1000).toFixed(2)} s); ratio ${(theirsMs / oursMs).toFixed(2)} (urxvt time / window time); ` +
  `program CPU ${median(ours.map((w) => w.cpu / (flood.bytes / 1e6))).toFixed(1)} ms per MB (backend threads ` +
  `${perMb(median(ours.map((w) => w.backendCpu)))}, main thread ${perMb(median(ours.map((w) => w.mainCpu)))}), ` +
  `web process ${perMb(median(ours.map((w) => w.webCpu)))} ms per MB; renderer ${RENDERER || 'default'}`);
process.exit(0);
