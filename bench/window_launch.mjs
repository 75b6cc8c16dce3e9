// Start-up of the window on a plain launch (no WebDriver): from exec to the welcome page's final
// pixels on the X screen, against a trivial WebKitGTK window (one web view on a one-line page) in the
// same run, with its default settings and with GL compositing off. Rounds alternate the programs.
// Usage: node bench/window_launch.mjs [ROUNDS]  (under xvfb-run; see bench/run.sh)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, SCREEN_WATCH, median } from './window_common.mjs';

const rounds = Number(process.argv[2] ?? '7');
const binary = process.env.TARVEL_BINARY ?? join(ROOT, 'build', 'ssh-tarvel');
const trivial = join(ROOT, 'build', 'bench', 'tools', 'trivial_webview');

function launch(program, extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), 'tarvel-launch-'));
  try {
    const out = execFileSync(SCREEN_WATCH, ['launch', '4000', '--', program], {
      env: { ...process.env, XDG_DATA_HOME: home, ...extraEnv },
    }).toString().trim();
    return Number(out);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const runs = { window: [], trivial: [], trivialNoGl: [] };
for (let i = 0; i < rounds; i++) {
  runs.window.push(launch(binary));
  runs.trivial.push(launch(trivial));
  runs.trivialNoGl.push(launch(trivial, { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }));
  console.log(`round ${i + 1}: window ${runs.window[i]} ms, trivial window ${runs.trivial[i]} ms, trivial without GL compositing ${runs.trivialNoGl[i]} ms`);
}
const w = median(runs.window);
const t = median(runs.trivial);
const n = median(runs.trivialNoGl);
console.log(`exec to the welcome page's final pixels: window ${w} ms, trivial WebKitGTK window ${t} ms (${n} ms without GL compositing); ` +
  `ratio ${(w / t).toFixed(2)} (window / trivial), ${(w / n).toFixed(2)} against the faster trivial`);
process.exit(0);
