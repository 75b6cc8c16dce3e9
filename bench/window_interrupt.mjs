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

async function windowRound() {
  const { win, ids } = await windowWithTabs(env, 1);
  try {
    focusWindow('OmbrelSSH Tarvel');
    await win.run(`document.querySelector('.terminal-pane.active .xterm-helper-textarea').focus();
      await window.api.sendInput(args[0], args[1] + '\\r');`, ids[0], FLOOD);
    await sleep(3000);
    const ms = keyToRest('ctrl+c');
    const screen = await win.run(`${SCREEN_TEXT} return screenText(args[0]);`, ids[0]);
    const last = screen.ok.split('\n').filter((l) => l.trim() !== '').pop() ?? '';
    return { ms, prompt: /\$\s*$/.test(last) };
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
  const u = await urxvtRound();
  ours.push(w.ms);
  theirs.push(u);
  console.log(`round ${i + 1}: window ${w.ms} ms${w.prompt ? '' : ' (no prompt on screen afterwards)'}, urxvt ${u} ms`);
}
console.log(`Ctrl+C during a flood to the screen at rest: window median ${median(ours)} ms, urxvt median ${median(theirs)} ms; ` +
  `ratio ${(median(ours) / median(theirs)).toFixed(2)} (window / urxvt)`);
process.exit(0);
