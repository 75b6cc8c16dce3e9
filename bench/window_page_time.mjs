// Where the page's time goes while a flood reaches the screen: xterm.js parsing (its write slices),
// the renderer's animation frames (the script part; style, layout and painting come after them), the
// delivery of the backend's event batches, and the time the terminal had nothing left to parse while
// the flood was still coming (waiting on the round trip of acknowledgement and output). The rest of
// the wall time is WebKit's own work (style, layout, painting, garbage collection) and other processes.
// Usage: node bench/window_page_time.mjs ENV_FILE [MEGABYTES]  (under xvfb-run; see bench/run.sh)
import { SCREEN_TEXT, floodFile, readEnv, windowWithTabs } from './window_common.mjs';

const [envFile, mbText = '20'] = process.argv.slice(2);
const env = readEnv(envFile);
const flood = floodFile(env, Number(mbText));
const { win, ids } = await windowWithTabs(env, 1);
try {
  const r = await win.run(`${SCREEN_TEXT}
    const id = args[0];
    const probe = window.__tarvelTerminals.get(id);
    const t = { parse: 0, slices: 0, frames: 0, frameScript: 0, batches: 0, delivery: 0, starved: 0, starvedTimes: 0 };
    let idleSince = null;
    const { setTimeout: timeout, requestAnimationFrame: frame, __tarvelEmitBatch: deliver } = window;
    // xterm.js parses in slices, each a timer of its own.
    window.setTimeout = (fn, ms, ...a) => timeout((...b) => {
      const s = performance.now();
      try { return fn(...b); } finally {
        if (String(fn).includes('_innerWrite')) {
          t.parse += performance.now() - s; t.slices++;
          if (probe.pending() === 0) idleSince = performance.now();
        }
      }
    }, ms, ...a);
    window.requestAnimationFrame = (fn) => frame((ts) => {
      const s = performance.now();
      try { return fn(ts); } finally { t.frameScript += performance.now() - s; t.frames++; }
    });
    window.__tarvelEmitBatch = (events) => {
      const s = performance.now();
      if (idleSince !== null) { t.starved += s - idleSince; t.starvedTimes++; idleSince = null; }
      try { return deliver(events); } finally { t.delivery += performance.now() - s; t.batches++; }
    };
    const t0 = performance.now();
    await window.api.sendInput(id, 'cat ' + args[1] + '; echo FLOOD-END-$((6*7))\\r');
    while (!screenText(id).includes('FLOOD-END-42')) await new Promise((r) => timeout(r, 50));
    const wall = performance.now() - t0;
    Object.assign(window, { setTimeout: timeout, requestAnimationFrame: frame, __tarvelEmitBatch: deliver });
    return { wall, ...t };`, ids[0], flood.name);
  if (r.err) throw new Error(r.err);
  const t = r.ok;
  const part = (ms) => `${(ms / 1000).toFixed(2)} s (${((100 * ms) / t.wall).toFixed(0)} %)`;
  console.log(`${(flood.bytes / 1e6).toFixed(1)} MB to the screen in ${(t.wall / 1000).toFixed(2)} s: ` +
    `xterm.js parsing ${part(t.parse)} in ${t.slices} slices, renderer frames (script) ${part(t.frameScript)} in ${t.frames} frames, ` +
    `event delivery ${part(t.delivery)} in ${t.batches} batches, nothing left to parse ${part(t.starved)} (${t.starvedTimes} times), ` +
    `the rest ${part(t.wall - t.parse - t.frameScript - t.delivery - t.starved)} (style, layout, painting, GC, other processes)`);
} finally {
  await win.close();
}
process.exit(0);
