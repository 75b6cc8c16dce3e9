// Tabs that are not shown while they flood: the shown tab still answers typed keys, the hidden ones
// hold their output back (their programs slowed, not killed) and have all of it once shown again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openWindow, testServers } from './webdriver.mjs';

let win;
let ids;

// The terminal of a tab, as the page exposes it: characters parsed, queued, held back, the screen.
const probe = `const t = window.__tarvelTerminals.get(args[0]);
  const screen = () => t.screen().join('\\n');`;

// `seq 1 N` in the terminal: every number on a line of its own, ended by CR LF.
function seqChars(n) {
  let chars = 0;
  for (let digits = 1, from = 1; from <= n; digits++, from *= 10) chars += (Math.min(n, from * 10 - 1) - from + 1) * (digits + 2);
  return chars;
}
const COUNT = 2_000_000;
// Two commands of the same length, the first printing nothing, so that echo and prompt cancel out.
const EMPTY = `seq 1 ${'0'.repeat(String(COUNT).length)}; echo HIDDEN-END-$((1+41))`;
const FULL = `seq 1 ${COUNT}; echo HIDDEN-END-$((2+41))`;

const showTab = (i) => win.run(`document.querySelectorAll('.tab')[args[0]].click();`, i);

/** Waits until `marker` is on the tab's screen and nothing more arrives; resolves with its count and screen. */
async function settled(id, marker) {
  const r = await win.run(`${probe}
    const until = performance.now() + 300000;
    while (!screen().includes(args[1])) {
      if (performance.now() > until) throw new Error('no ' + args[1] + ' on screen: ' + screen().slice(-300));
      await new Promise((r) => setTimeout(r, 100));
    }
    let seen = -1;
    while (seen !== t.parsed() || t.pending() > 0 || t.held() > 0) {
      seen = t.parsed();
      await new Promise((r) => setTimeout(r, 500));
    }
    return { parsed: t.parsed(), screen: screen() };`, id, marker);
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok;
}

let emptyAdded;
let fullFrom;

before(async () => {
  const env = await testServers();
  win = await openWindow();
  await win.cmd('POST', '/timeouts', { script: 600000 });
  await win.waitFor('.welcome');
  await win
    .run(`await window.api.saveSession({ id: 'hidden', name: 'hidden', host: '127.0.0.1', port: Number(args[0]), username: args[1],
      authType: 'key', privateKeyPath: args[2], savePassword: false, createdAt: 0, updatedAt: 0 }); location.reload();`,
      env.SSHD_PORT, env.USER, env.KEY_ED25519)
    .catch(() => undefined);
  for (let n = 1; n <= 3; n++) {
    await win.click(await win.waitFor('.session-item'));
    await win.until(`const ts = [...window.__tarvelTerminals.values()];
      return ts.length === ${n} && ts[${n - 1}].screen().join('').includes('$');`, 30000);
  }
  ids = (await win.run('return [...window.__tarvelTerminals.keys()];')).ok;
  // The first tab's count for a command of the same length that prints nothing.
  await showTab(0);
  const start = (await win.run(`${probe} return t.parsed();`, ids[0])).ok;
  await win.run(`await window.api.sendInput(args[0], args[1] + '\\r');`, ids[0], EMPTY);
  emptyAdded = (await settled(ids[0], 'HIDDEN-END-42')).parsed - start;
  await showTab(2);
});
after(async () => {
  await win?.close();
});

test('while two hidden tabs flood, the shown tab echoes typed keys, and the hidden ones hold their output unparsed', { timeout: 300000 }, async () => {
  fullFrom = (await win.run(`${probe} return t.parsed();`, ids[0])).ok;
  await win.run(`await window.api.sendInput(args[0], args[1] + '\\r');`, ids[0], FULL);
  await win.run(`await window.api.sendInput(args[0], 'seq 1 1000000000\\r');`, ids[1]);
  await win.until(`return window.__tarvelTerminals.get(args[0]).held() > 0 && window.__tarvelTerminals.get(args[1]).held() > 0;`, 60000, ids[0], ids[1]);

  await win.typeInTerminal('echo TYPED-$((6*7))\uE007');
  await win.until(`${probe} return t.screen().some((l) => l.trim() === 'TYPED-42');`, 60000, ids[2]);

  // Some seconds later the hidden tabs have parsed nothing, and what they hold stays far below the
  // flood: the backend stopped reading their shells, which wait for the channel instead.
  await new Promise((r) => setTimeout(r, 3000));
  const r = (await win.run(`return args.map((id) => { const t = window.__tarvelTerminals.get(id); return { parsed: t.parsed(), pending: t.pending(), held: t.held() }; });`, ids[0], ids[1])).ok;
  assert.equal(r[0].parsed, fullFrom);
  for (const t of r) assert.ok(t.held > 0 && t.held < 8 * 1024 * 1024, JSON.stringify(r));
  assert.ok(r[0].held < seqChars(COUNT) / 2, `held ${r[0].held} of ${seqChars(COUNT)}`);
});

test('a hidden tab\'s flood is all there when it is shown again: every character, the last line last', { timeout: 300000 }, async () => {
  await showTab(0);
  const { parsed, screen } = await settled(ids[0], 'HIDDEN-END-43');
  assert.equal(parsed - fullFrom - emptyAdded, seqChars(COUNT));
  const rows = screen.split('\n').filter((l) => l.trim() !== '');
  assert.equal(rows.at(-3), String(COUNT));
  assert.equal(rows.at(-2), 'HIDDEN-END-43');
  assert.match(rows.at(-1), /\$\s*$/);

  // The other flood is still running behind it, held back, not ended: shown, it goes on.
  await showTab(1);
  const from = (await win.run(`${probe} return t.parsed();`, ids[1])).ok;
  await win.until(`${probe} return t.parsed() > args[1] + 1000000;`, 60000, ids[1], from);
  await win.run(`await window.api.sendInput(args[0], '\\x03');`, ids[1]);
  await win.until(`${probe} return /\\$\\s*$/.test(t.screen().filter((l) => l.trim()).at(-1) ?? '');`, 30000, ids[1]);
});
