// Typing while other terminals flood: from a key press (a real X key event, xdotool) to its echo drawn
// on screen, 30 keys 200 ms apart at a shell prompt, with no other output and with two other
// terminals each printing a file of base64 text over and over. In the real window the other two are
// tabs that are not shown; against urxvt running `ssh -tt`, they are two more urxvt windows, unmapped
// (they go on reading and parsing, as a hidden tab would, and draw nothing). The echo counts as drawn
// at the first drawing after the key of at least one and a half character cells (the glyph and the
// cursor moved on; a blinking cursor alone is one cell).
// Usage: node bench/window_typing.mjs ENV_FILE [ROUNDS] [KEYS]  (under xvfb-run; see bench/run.sh)
import { execFileSync } from 'node:child_process';
import { SCREEN_TEXT, SCREEN_WATCH, exited, floodFile, focusWindow, readEnv, sleep, sshArgs, urxvt, windowWithTabs } from './window_common.mjs';

const [envFile, roundsText = '3', keysText = '30'] = process.argv.slice(2);
const env = readEnv(envFile);
const rounds = Number(roundsText);
const keys = Number(keysText);
const KEY_GAP_MS = 200;
const flood = floodFile(env, 10);
const FLOOD = `while :; do cat ${flood.name}; done`;
const COLS = 115;
const ROWS = 47;

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

/** Milliseconds from pressing `key` to the first drawing of `minArea` pixels; Infinity when none in 5 s. */
function keyToGlyph(key, minArea) {
  try {
    return Number(execFileSync(SCREEN_WATCH, ['glyph', key, String(Math.round(minArea)), '5000']).toString().trim());
  } catch {
    return Infinity;
  }
}

async function typeKeys(minArea) {
  const out = [];
  for (let i = 0; i < keys; i++) {
    out.push(keyToGlyph('a', minArea));
    await sleep(KEY_GAP_MS);
  }
  return out;
}

async function windowRound(floods) {
  const { win, ids } = await windowWithTabs(env, floods + 1);
  try {
    // The last tab opened is the one shown; the others flood behind it.
    for (const id of ids.slice(0, floods)) await win.run(`await window.api.sendInput(args[0], args[1] + '\\r');`, id, FLOOD);
    const shown = ids[floods];
    focusWindow('OmbrelSSH Tarvel');
    const cell = (await win.run(`document.querySelector('.terminal-pane.active .xterm-helper-textarea').focus();
      const row = document.querySelector('.terminal-pane.active .xterm-rows > div').getBoundingClientRect().height;
      return row * row * 0.6;`)).ok;
    await sleep(3000);
    const ms = await typeKeys(1.5 * cell);
    const screen = (await win.run(`${SCREEN_TEXT} return screenText(args[0]);`, shown)).ok;
    const echoed = screen.includes('a'.repeat(keys));
    return { ms, echoed };
  } finally {
    await win.close();
  }
}

async function urxvtRound(floods) {
  const flooders = [];
  let term = null;
  try {
    for (let i = 0; i < floods; i++) flooders.push(urxvt(['ssh', ...sshArgs(env, FLOOD)], { cols: COLS, rows: ROWS }));
    if (floods > 0) {
      await sleep(2500);
      const ids = execFileSync('timeout', ['20', 'xdotool', 'search', '--sync', '--onlyvisible', '--class', 'URxvt']).toString().trim().split('\n');
      for (const id of ids) execFileSync('xdotool', ['windowunmap', '--sync', id]);
    }
    term = urxvt(['ssh', ...sshArgs(env)], { cols: COLS, rows: ROWS });
    await sleep(2500);
    focusWindow('URxvt', true);
    const id = execFileSync('timeout', ['20', 'xdotool', 'search', '--sync', '--onlyvisible', '--class', 'URxvt']).toString().trim().split('\n').pop();
    const geometry = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString().trim().split('\n').map((l) => l.split('=')));
    const cell = (Number(geometry.WIDTH) / COLS) * (Number(geometry.HEIGHT) / ROWS);
    await sleep(3000);
    return { ms: await typeKeys(1.5 * cell), echoed: true };
  } finally {
    for (const p of [...flooders, term]) if (p) p.kill();
    await Promise.all([...flooders, term].filter(Boolean).map(exited));
  }
}

const results = [];
for (const floods of [0, 2]) {
  const ours = [];
  const theirs = [];
  for (let i = 0; i < rounds; i++) {
    const w = await windowRound(floods);
    const u = await urxvtRound(floods).catch((err) => {
      console.log(`urxvt round ${i + 1} failed: ${String(err.message).split('\n')[0]}`);
      return { ms: [] };
    });
    ours.push(...w.ms);
    theirs.push(...u.ms);
    const f = (xs) => (xs.length ? `median ${percentile(xs, 50)} ms, p95 ${percentile(xs, 95)} ms` : 'none');
    console.log(`${floods} flooding: round ${i + 1}: window ${f(w.ms)}${w.echoed ? '' : ' (not every key echoed on screen)'}; urxvt ${f(u.ms)}`);
  }
  results.push({ floods, ours, theirs });
}
for (const { floods, ours, theirs } of results) {
  const m = percentile(ours, 50);
  const mu = percentile(theirs, 50);
  console.log(`key to glyph with ${floods} other terminals flooding (${ours.length} keys): window median ${m} ms, p95 ${percentile(ours, 95)} ms; ` +
    `urxvt median ${mu} ms, p95 ${percentile(theirs, 95)} ms; ratio ${(m / mu).toFixed(2)} (median, window / urxvt)`);
}
process.exit(0);
