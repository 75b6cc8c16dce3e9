// Ctrl+C during a flood: from the key press (a real X key event) to the screen at rest with the
// prompt back, in the real window and in urxvt, both running `seq 1 1000000000` in a shell on the test
// server. The screen counts as at rest once nothing larger than a blinking cursor changed for 1.5 s.
// Usage: node bench/window_interrupt.mjs ENV_FILE [ROUNDS]  (under xvfb-run; see bench/run.sh)
import { execFileSync } from 'node:child_process';
import { SCREEN_TEXT, exited, focusWindow, keyToRest, median, readEnv, sleep, sshArgs, urxvt, windowWithTabs } from './window_common.mjs';

const [envFile, roundsText = '3'] = process.argv.slice(2);
const env = readEnv(envFile);
const rounds = Number(roundsText);
const FLOOD = 'seq 1 1000000000';
const STAGES = process.env.BENCH_STAGES !== '0';

// Page-side probe of one Ctrl+C (see the head of this file); times in ms from the key's handling.
const STAGE_PROBE = `
  const id = args[0];
  const term = window.__tarvelTerminals.get(id);
  const p = { key: null, lag: null, tick: 0, stall: null, gaps: [], pendingAtKey: 0, sent: null, beforeSent: 0, afterSent: 0, lastData: null, parsed: null };
  const chars = (events) => events.reduce((n, [name, m]) =>
    n + (name === 'shell-message' && m.id === id && m.type === 'data' ? m.data.length : 0), 0);
  document.addEventListener('keydown', (e) => {
    if (p.key !== null || !e.ctrlKey || e.key !== 'c') return;
    p.key = performance.now();
    p.lag = p.key - e.timeStamp; // the event's time stamp: when the display server took the key
    p.stall = p.key - p.tick;
    p.pendingAtKey = term.pending();
  }, true);
  const send = window.api.sendInput;
  window.api.sendInput = (cid, data) => send(cid, data).finally(() => {
    if (data === '\\x03' && p.sent === null) p.sent = performance.now();
  });
  const deliver = window.__tarvelEmitBatch;
  window.__tarvelEmitBatch = (events) => {
    const n = p.key === null ? 0 : chars(events);
    if (n > 0) {
      if (p.sent === null) p.beforeSent += n; else p.afterSent += n;
      p.lastData = performance.now();
    }
    return deliver(events);
  };
  const watch = () => {
    const now = performance.now();
    if (p.tick && now - p.tick > 30 && (p.key === null || now < p.key + 1000)) p.gaps.push([p.tick, now - p.tick]);
    if (p.gaps.length > 40) p.gaps.shift();
    p.tick = now;
    if (p.lastData !== null && term.pending() === 0 && (p.parsed === null || p.parsed < p.lastData)) p.parsed = performance.now();
    setTimeout(watch, 2);
  };
  watch();
  p.report = () => {
    const at = (t) => (t === null || p.key === null ? null : Math.round(t - p.key));
    return { lag: p.lag === null ? null : Math.round(p.lag), stall: Math.round(p.stall), gaps: p.gaps.map(([t, ms]) => [at(t), Math.round(ms)]).filter(([t]) => t > -1000), sent: at(p.sent), pendingAtKey: p.pendingAtKey,
      beforeSent: p.beforeSent, afterSent: p.afterSent, lastData: at(p.lastData), parsed: at(p.parsed) };
  };
  window.__interruptProbe = p;`;

async function windowRound() {
  const { win, ids } = await windowWithTabs(env, 1);
  try {
    focusWindow('OmbrelSSH Tarvel');
    await win.run(`document.querySelector('.terminal-pane.active .xterm-helper-textarea').focus();
      await window.api.sendInput(args[0], args[1] + '\\r');`, ids[0], FLOOD);
    await sleep(3000);
    if (STAGES) await win.run(STAGE_PROBE, ids[0]);
    const ms = keyToRest('ctrl+c');
    const stages = STAGES ? (await win.run('return window.__interruptProbe.report();')).ok : null;
    const screen = await win.run(`${SCREEN_TEXT} return screenText(args[0]);`, ids[0]);
    const last = screen.ok.split('\n').filter((l) => l.trim() !== '').pop() ?? '';
    return { ms, prompt: /\$\s*$/.test(last), stages };
  } finally {
    await win.close();
  }
}

async function urxvtRound() {
  const term = urxvt(['ssh', ...sshArgs(env)]);
  try {
    await sleep(2500);
    focusWindow('URxvt', true);
    execFileSync('xdotool', ['type', '--delay', '5', FLOOD]);
    execFileSync('xdotool', ['key', 'Return']);
    await sleep(3000);
    return keyToRest('ctrl+c');
  } finally {
    term.kill();
    await exited(term);
  }
}

const ours = [];
const theirs = [];
for (let i = 0; i < rounds; i++) {
  const w = await windowRound();
  // On a loaded machine urxvt's window may not map within its 20 s: that round of the peer is lost,
  // not the whole run.
  const u = await urxvtRound().catch((err) => {
    console.log(`urxvt round ${i + 1} failed: ${String(err.message).split('\n')[0]}`);
    return NaN;
  });
  ours.push(w.ms);
  if (Number.isFinite(u)) theirs.push(u);
  console.log(`round ${i + 1}: window ${w.ms} ms${w.prompt ? '' : ' (no prompt on screen afterwards)'}, urxvt ${u} ms`);
  if (w.stages) {
    const s = w.stages;
    console.log(`  stages (ms after the page saw the key, which waited ${s.lag} ms for it): input written to the channel at ${s.sent}, ` +
      `last output arrived at ${s.lastData}, parsed at ${s.parsed}; output in flight (chars): unparsed in the page ${s.pendingAtKey}, ` +
      `arrived before the input was written ${s.beforeSent}, after ${s.afterSent}; ` +
      `the page's timers last ran ${s.stall} ms before the key; timers held up over 30 ms [start ms from the key, length]: ${JSON.stringify(s.gaps)}`);
  }
}
console.log(`Ctrl+C during a flood to the screen at rest: window median ${median(ours)} ms (${ours.filter((ms) => ms > 500).length} of ${ours.length} over 500 ms), ` +
  `urxvt median ${median(theirs)} ms; ` +
  `ratio ${(median(ours) / median(theirs)).toFixed(2)} (window / urxvt)`);
process.exit(0);
