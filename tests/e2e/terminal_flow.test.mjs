// A flood of output in the real window: every character reaches the terminal, and Ctrl+C stops it
// at once with the prompt back on screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { openWindow, testServers } from './webdriver.mjs';

let win;
let id;

// The terminal of the tab, as the page exposes it: characters parsed, still queued, the screen.
const probe = `const t = window.__tarvelTerminals.get(args[0]);
  const screen = () => t.screen().join('\\n');`;

/** Runs `command` in the tab; resolves with the characters it added, once its marker is on screen. */
async function runToMarker(command, marker) {
  const r = await win.run(`${probe}
    const start = t.parsed();
    await window.api.sendInput(args[0], args[1] + '\\r');
    const until = performance.now() + 240000;
    while (!screen().includes(args[2])) {
      if (performance.now() > until) throw new Error('no ' + args[2] + ' on screen: ' + screen().slice(-300));
      await new Promise((r) => setTimeout(r, 100));
    }
    // The prompt that follows: nothing more arrives and nothing waits to be parsed.
    let seen = -1;
    while (seen !== t.parsed() || t.pending() > 0) {
      seen = t.parsed();
      await new Promise((r) => setTimeout(r, 500));
    }
    return { added: t.parsed() - start, screen: screen() };`, id, command, marker);
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok;
}

/** Opens a second tab of the saved session, unless the window has two already; resolves at its prompt. */
async function openSecondTab() {
  if ((await win.run('return window.__tarvelTerminals.size;')).ok >= 2) return;
  await win.click(await win.waitFor('.session-item'));
  await win.until(`const ts = [...window.__tarvelTerminals.values()];
    return ts.length === 2 && ts[1].screen().join('').includes('$');`, 30000);
}

before(async () => {
  const env = await testServers();
  win = await openWindow();
  await win.cmd('POST', '/timeouts', { script: 600000 });
  await win.waitFor('.welcome');
  await win
    .run(`await window.api.saveSession({ id: 'flow', name: 'flow', host: '127.0.0.1', port: Number(args[0]), username: args[1],
      authType: 'key', privateKeyPath: args[2], savePassword: false, createdAt: 0, updatedAt: 0 }); location.reload();`,
      env.SSHD_PORT, env.USER, env.KEY_ED25519)
    .catch(() => undefined);
  await win.click(await win.waitFor('.session-item'));
  await win.until(`return !!window.__tarvelTerminals?.size && [...window.__tarvelTerminals.values()][0].screen().join('').includes('$');`, 30000);
  id = (await win.run(`return [...window.__tarvelTerminals.keys()][0];`)).ok;
});
after(async () => {
  await win?.close();
});

test('a 100 MB flood arrives whole: every character the remote printed is written, the last line is on screen', { timeout: 600000 }, async () => {
  // Lines of 80 bytes; the terminal turns each line end into CR LF. Two commands of the same length,
  // one printing nothing, so that the echo and the prompt cancel out.
  const line = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefg';
  const empty = await runToMarker(`yes ${line} | head -c 000000000; echo FLOOD-END-$((1+41))`, 'FLOOD-END-42');
  const t0 = Date.now();
  const full = await runToMarker(`yes ${line} | head -c 100000000; echo FLOOD-END-$((2+41))`, 'FLOOD-END-43');
  console.log(`100 MB flood on screen in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  assert.equal(full.added - empty.added, 100_000_000 + 100_000_000 / 80);
  const rows = full.screen.split('\n').filter((r) => r.trim() !== '');
  assert.equal(rows.at(-3), line);
  assert.equal(rows.at(-2), 'FLOOD-END-43');
  assert.match(rows.at(-1), /\$\s*$/);
  await win.screenshot('flood-end.png');
});

test('Ctrl+C during a flood stops it, with the prompt back on screen', { timeout: 120000 }, async () => {
  await win.click(await win.waitFor('.terminal-pane.active .xterm-screen'));
  await win.run(`${probe} window.__floodFrom = t.parsed(); await window.api.sendInput(args[0], 'seq 1 1000000000\\r');`, id);
  await win.until(`${probe} return t.parsed() - window.__floodFrom > 5_000_000;`, 60000, id);
  const pressed = Date.now();
  await win.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'c' }, { type: 'keyUp', value: 'c' }, { type: 'keyUp', value: '\uE009' },
    ] }],
  });
  // At rest: nothing more for a second, nothing queued, a prompt on the last line.
  const r = await win.run(`${probe}
    const until = performance.now() + 10000;
    let seen = -1, still = performance.now();
    for (;;) {
      if (t.parsed() !== seen || t.pending() > 0) { seen = t.parsed(); still = performance.now(); }
      const last = t.screen().filter((l) => l.trim() !== '').pop() ?? '';
      if (performance.now() - still > 1000 && /\\$\\s*$/.test(last)) return { last, restedAt: still };
      if (performance.now() > until) throw new Error('still flooding: ' + last);
      await new Promise((r) => requestAnimationFrame(r));
    }`, id);
  assert.ok(r.ok, JSON.stringify(r));
  console.log(`Ctrl+C: output stopped ${Date.now() - pressed - 1000} ms after the key (upper bound)`);
  const screen = (await win.run(`${probe} return screen();`, id)).ok;
  assert.match(screen, /\^C/);
  await win.screenshot('ctrl-c.png');
});

test('a 2 MB paste reaches the shell whole, and the window lives on past the idle seconds after it', { timeout: 180000 }, async () => {
  // 20 000 lines of 99 characters, pasted with the real keys through the desktop clipboard.
  const lines = 20000;
  await win.run(`const line = 'x'.repeat(99);
    const text = Array.from({ length: args[0] }, (_, i) => (i + ':' + line).slice(0, 99)).join('\\n') + '\\n';
    await window.api.clipboardWriteText(text);
    await window.api.sendInput(args[1], 'cat > tarvel-paste.txt\\r');`, lines, id);
  await win.click(await win.waitFor('.terminal-pane.active .xterm-screen'));
  // Ctrl+D ends cat once the pasted lines before it are in: it travels behind them. (The echo of
  // such a paste may stop short on screen: the server's terminal drops echoes it cannot keep up with.)
  await win.keys(['\uE009', '\uE008', 'V']);
  await win.keys(['\uE009', 'd']);
  // WebKit tears down the context the page's messages arrive in after ten idle seconds; after a
  // message this large that crashed the program now and then.
  await new Promise((r) => setTimeout(r, 11000));
  const r = await runToMarker('echo PASTED-$(wc -c < tarvel-paste.txt); rm -f tarvel-paste.txt', `PASTED-${lines * 100}`);
  assert.match(r.screen, new RegExp(`PASTED-${lines * 100}`));
});

// The web view hands the page keys and clicks in queues of their own, so while a flood keeps the page
// busy a click on a tab may reach it before keys typed earlier, or after keys typed later. Each case:
// the tab active before, the keys and the click in the order they are made, the tab the keys are for.
const SWITCH_CASES = [
  { name: 'keys typed right after clicking another tab reach that tab', from: 0, clickFirst: true, owner: 1, marker: 42 },
  { name: 'keys typed right before clicking another tab stay with the tab they were typed in', from: 1, clickFirst: false, owner: 1, marker: 43 },
];

for (const c of SWITCH_CASES) {
  test(`during a flood in another tab, ${c.name}`, { timeout: 120000 }, async () => {
    await openSecondTab();
    const ids = (await win.run(`return [...window.__tarvelTerminals.keys()].sort((a, b) => (a === args[0] ? -1 : b === args[0] ? 1 : 0));`, id)).ok;
    // The flood's tab is shown while it starts (a hidden tab holds its output back, unparsed).
    await win.click(await win.find('.tab:nth-of-type(1)'));
    await win.run(`${probe} window.__floodFrom = t.parsed(); await window.api.sendInput(args[0], 'seq 1 1000000000\\r');`, id);
    await win.until(`${probe} return t.parsed() - window.__floodFrom > 1_000_000;`, 60000, id);
    await win.click(await win.find(`.tab:nth-of-type(${c.from + 1})`));
    // Every key the page sends from here on, by tab. The page is then held busy for a moment, as a
    // long frame of a flood holds it on a slow machine, so that the click and the keys wait for the
    // page together, as a quick typist's do.
    const other = 1 - c.from;
    const tab = (await win.run(`const r = document.querySelector('.tab:nth-of-type(' + args[0] + ')').getBoundingClientRect();
      window.__sent = [];
      if (!window.__sentHook) {
        const send = window.api.sendInput;
        window.__sentHook = window.api.sendInput = (cid, data) => { window.__sent.push([cid, data]); return send(cid, data); };
      }
      setTimeout(() => { const end = performance.now() + 600; while (performance.now() < end); }, 400);
      return [r.x + r.width / 2, r.y + r.height / 2];`, other + 1)).ok;
    const rect = await win.cmd('GET', '/window/rect');
    await new Promise((r) => setTimeout(r, 250));
    const xdo = (...a) => execFileSync('xdotool', a.map(String));
    const winId = xdo('search', '--sync', '--onlyvisible', '--name', 'OmbrelSSH Tarvel').toString().trim().split('\n').pop();
    xdo('windowfocus', '--sync', winId);
    // The pointer rests on the tab before the button goes down, as a hand's does.
    xdo('mousemove', Math.round(rect.x + tab[0]), Math.round(rect.y + tab[1]));
    await new Promise((r) => setTimeout(r, 250));
    const typed = `echo SWITCHED-$((40+${c.marker - 40}))`;
    if (c.clickFirst) xdo('click', 1);
    xdo('type', '--delay', 1, typed);
    xdo('key', 'Return');
    if (!c.clickFirst) xdo('click', 1);
    await win.until(`return window.__sent.some(([, d]) => d.includes('\\r'));`, 20000);
    await new Promise((r) => setTimeout(r, 500));
    const sent = (await win.run('return window.__sent;')).ok;
    await win.run(`await window.api.sendInput(args[0], '\\x03');`, id);
    assert.deepEqual(sent.filter(([cid]) => cid !== ids[c.owner]), []);
    assert.equal(sent.map(([, d]) => d).join(''), `${typed}\r`);
    // The keys' tab shows their answer once shown (a hidden tab holds its output back).
    await win.click(await win.find(`.tab:nth-of-type(${c.owner + 1})`));
    await win.until(`return window.__tarvelTerminals.get(args[0]).screen().some((l) => l.trim() === args[1]);`, 20000, ids[c.owner], `SWITCHED-${c.marker}`);
  });
}

// Answers of some size (an SFTP listing of /etc) while two tabs flood: the window made each answer's
// value in a JavaScript VM of its own, which WebKit's serialization of replies does not expect, and
// died within a few hundred such answers.
test('while two tabs flood, hundreds of SFTP listings are answered and the window lives', { timeout: 240000 }, async () => {
  await openSecondTab();
  const ids = (await win.run('return [...window.__tarvelTerminals.keys()];')).ok;
  for (const tab of ids) await win.run(`await window.api.sendInput(args[0], 'timeout 120 base64 /dev/urandom\\r');`, tab);
  // The shown tab parses its flood; the hidden one holds what it was given of its own.
  await win.until(`return [...window.__tarvelTerminals.values()].every((t) => t.parsed() > 2_000_000 || t.held() > 0);`, 60000);
  const expected = (await win.run(`return (await window.api.sftpList(args[0], '/etc')).length;`, id)).ok;
  assert.ok(expected > 20, `a listing of /etc: ${expected} entries`);
  for (let round = 0; round < 30; round++) {
    const r = await win.run(`const counts = [];
      for (let k = 0; k < 20; k++) counts.push((await window.api.sftpList(args[0], '/etc')).length);
      return counts;`, id);
    assert.ok(r.ok, `round ${round}: ${JSON.stringify(r).slice(0, 300)}`);
    assert.deepEqual(new Set(r.ok), new Set([expected]));
  }
  for (const tab of ids) await win.run(`await window.api.sendInput(args[0], '\\x03');`, tab);
  // Each tab shows its prompt once shown (a hidden tab holds what arrives until then).
  for (const [n, tab] of ids.entries()) {
    await win.click(await win.find(`.tab:nth-of-type(${n + 1})`));
    await win.until(`return /\\$\\s*$/.test(window.__tarvelTerminals.get(args[0]).screen().filter((l) => l.trim()).at(-1) ?? '');`, 30000, tab);
  }
});
