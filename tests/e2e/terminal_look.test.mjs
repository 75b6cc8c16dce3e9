// The terminal's look in the real window, with its default settings: CJK and "fi" text on the cell
// grid, every colour pair as drawn at 4.5:1 or better (the table is printed), reverse video, the
// underline kept across DECSC/DECRC, the cursor report in origin mode, vttest's screens, and the
// cursor style and blink of the settings reaching an open terminal at once. Screenshots go to
// artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { openWindow, SCREEN_TEXT, testServers } from './webdriver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const home = mkdtempSync(join(tmpdir(), 'tarvel-e2e-look-'));
let win;
let env;

const screen = async () => (await win.run(SCREEN_TEXT)).ok;
const waitForScreen = (text, timeoutMs = 15000) =>
  win.until(`return (() => {${SCREEN_TEXT}})().includes(${JSON.stringify(text)});`, timeoutMs);
/** Runs a shell line in the active terminal and waits for the marker it prints last. */
async function shell(line, marker) {
  // Quoted so the typed line itself, which may wrap to end just there, never reads as the marker.
  await win.typeInTerminal(`${line}; echo ${marker}-'done'\uE007`);
  await waitForScreen(`${marker}-done\n`);
}

before(async () => {
  env = await testServers();
  win = await openWindow({ dataHome: home });
  await win.connectThroughDialog(env);
  await waitForScreen('$');
});
after(async () => {
  await win?.close();
});

/** `text` for printf's format, its non-ASCII characters as UTF-8 byte escapes (typed as ASCII keys). */
const printable = (text) =>
  [...text].map((c) => (c.charCodeAt(0) < 128 ? c : [...Buffer.from(c)].map((b) => `\\x${b.toString(16)}`).join(''))).join('');

/** Makes the window as wide as puts the active terminal at `cols` columns. */
async function widthForColumns(cols) {
  let [lo, hi] = [800, 1280];
  for (let i = 0; i < 9 && lo < hi; i++) {
    const mid = Math.floor((lo + hi) / 2);
    await win.cmd('POST', '/window/rect', { width: mid, height: 1000 });
    await sleep(400);
    const [, now] = await win.sttySize(`w${mid}`);
    if (now === cols) return;
    if (now < cols) lo = mid + 1;
    else hi = mid - 1;
  }
  const [, now] = await win.sttySize('wfinal');
  assert.equal(now, cols);
}

// Columns a character takes: two for CJK, one otherwise.
const cellsOf = (ch) => (/[\u2e80-\u9fff\uff00-\uffef]/.test(ch) ? 2 : 1);

test('the default font draws CJK at two cells and "fi" at one cell each, cell by cell', { timeout: 90000 }, async () => {
  const line = '|关天首已巳自大|fi|ffi|fl|[连接已关闭]|office|';
  await shell(`clear; printf '${printable(line)}\\n${line.replace(/[^|]/g, (c) => 'x'.repeat(cellsOf(c)))}\\n'`, 'cjk');
  await win.screenshot('terminal-cjk-fi.png');
  const family = await win.run(`return getComputedStyle(document.querySelector('.terminal-pane.active .xterm-rows')).fontFamily;`);
  assert.match(family.ok, /^"?DejaVu Sans Mono"?,/, 'the default list was measured usable here and kept');
  // Every character's left edge, from the text as laid out, against its column times the cell width.
  const laidOut = await win.run(`
    const screen = document.querySelector('.terminal-pane.active .xterm-screen');
    const rows = [...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')];
    const row = rows.find((r) => r.textContent.startsWith(arguments[0]));
    const origin = row.getBoundingClientRect().left;
    const chars = [];
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        chars.push({ ch: node.data[i], left: r.left - origin, right: r.right - origin });
      }
    }
    return { chars, screenWidth: screen.getBoundingClientRect().width };`, line);
  const cols = (await win.sttySize('cols'))[1];
  const cell = laidOut.ok.screenWidth / cols;
  let col = 0;
  const off = [];
  for (const { ch, left, right } of laidOut.ok.chars.filter((c) => c.ch !== '\u00a0' && c.ch !== ' ').slice(0, line.length)) {
    const width = cellsOf(ch);
    if (Math.abs(left - col * cell) > 1 || right > (col + width) * cell + 1) off.push(`${ch} at column ${col}: ${left.toFixed(1)}..${right.toFixed(1)}px, cell ${cell.toFixed(2)}px`);
    col += width;
  }
  assert.deepEqual(off, []);
  assert.equal(col, line.length + [...line].filter((c) => cellsOf(c) === 2).length);
});

test("tmux's borders: the box-drawing lines reach from row to row without gaps", { timeout: 90000 }, async () => {
  await shell(`clear; printf '${printable('┌──┬──┐\\n│ab│cd│\\n├──┼──┤\\n│ef│gh│\\n└──┴──┘\\n')}'`, 'box');
  await win.screenshot('terminal-box-drawing.png');
  // The vertical line's ink, in the rows' own font, against the height of a row.
  const fit = await win.run(`
    const rows = document.querySelector('.terminal-pane.active .xterm-rows');
    const st = getComputedStyle(rows);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = st.fontSize + ' ' + st.fontFamily;
    const m = ctx.measureText('│');
    const row = rows.firstElementChild.getBoundingClientRect().height;
    const line = ctx.measureText('W');
    return { ink: m.actualBoundingBoxAscent + m.actualBoundingBoxDescent, row, ascent: line.fontBoundingBoxAscent, descent: line.fontBoundingBoxDescent };`);
  console.log('box drawing', JSON.stringify(fit.ok));
  assert.ok(fit.ok.ink >= fit.ok.row - 0.5, `the line's ink (${fit.ok.ink}px) fills the row (${fit.ok.row}px)`);
});

test('every colour pair as drawn reads at 4.5:1 or better (table printed)', { timeout: 90000 }, async () => {
  const fgs = [39, 30, 31, 32, 33, 34, 35, 36, 37, 90, 91, 92, 93, 94, 95, 96, 97];
  const bgs = [49, 40, 41, 42, 43, 44, 45, 46, 47, 100, 101, 102, 103, 104, 105, 106, 107];
  const script = fgs.map((f) => `printf 'C${f}'; for b in ${bgs.join(' ')}; do printf '\\e[${f};%sm Ab \\e[0m' $b; done; echo`).join('; ');
  await shell(`clear; ${script}`, 'pal');
  await win.screenshot('terminal-palette.png');
  const drawn = await win.run(`
    const rows = [...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')].filter((r) => /^C\\d+/.test(r.textContent));
    const rgb = (c) => c.match(/\\d+/g).slice(0, 3).map(Number);
    const base = getComputedStyle(document.querySelector('.terminal-pane.active .xterm-viewport')).backgroundColor;
    return rows.map((r) => [...r.querySelectorAll('span')].filter((s) => s.textContent.includes('Ab')).map((s) => {
      const st = getComputedStyle(s);
      const bg = st.backgroundColor === 'rgba(0, 0, 0, 0)' ? base : st.backgroundColor;
      return [rgb(st.color), rgb(bg)];
    }));`);
  const lum = ([r, g, b]) => {
    const c = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  assert.equal(drawn.ok.length, fgs.length);
  const low = [];
  const table = [`as drawn: text SGR (rows) on background SGR (columns)`, ['', ...bgs].map((c) => String(c).padEnd(6)).join('')];
  drawn.ok.forEach((cells, i) => {
    assert.equal(cells.length, bgs.length, `row ${fgs[i]}`);
    table.push([fgs[i], ...cells.map(([fg, bg]) => ratio(fg, bg).toFixed(1))].map((c) => String(c).padEnd(6)).join(''));
    cells.forEach(([fg, bg], j) => {
      // The one pair where no text is meant: the background's own colour on itself.
      const same = fg.join() === bg.join();
      if (!same && ratio(fg, bg) < 4.5) low.push(`${fgs[i]} on ${bgs[j]}: ${ratio(fg, bg).toFixed(2)}`);
    });
  });
  console.log(table.join('\n'));
  assert.deepEqual(low, []);
});

test('reverse video (DECSCNM), underline across DECSC/DECRC and the cursor report in origin mode', { timeout: 90000 }, async () => {
  // The reproduction: EF keeps the underline saved with the cursor.
  await shell(`clear; printf '\\e[4mAB\\e7\\e[0mCD\\e8EF\\e[0m|\\n'`, 'rc');
  const underlined = await win.run(`
    const row = [...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')].find((r) => r.textContent.startsWith('ABEF|'));
    return [...row.querySelectorAll('span')].flatMap((s) => [...s.textContent].map((c) => [c, getComputedStyle(s).textDecorationLine]));`);
  assert.deepEqual(underlined.ok.slice(0, 5), [['A', 'underline'], ['B', 'underline'], ['E', 'underline'], ['F', 'underline'], ['|', 'none']]);
  await win.screenshot('terminal-decrc-underline.png');

  const background = `return getComputedStyle(document.querySelector('.terminal-pane.active .xterm-viewport')).backgroundColor;`;
  assert.equal((await win.run(background)).ok, 'rgb(30, 31, 38)');
  await shell(`printf '\\e[?5h'; echo reversed`, 'rev');
  assert.equal((await win.run(background)).ok, 'rgb(212, 215, 224)');
  await win.screenshot('terminal-reverse-video.png');
  await shell(`printf '\\e[?5l'`, 'norm');
  assert.equal((await win.run(background)).ok, 'rgb(30, 31, 38)');

  // Region rows 5-10, origin mode, cursor to the region's row 3 column 7: reported as 3;7, as xterm does.
  await shell(
    `clear; printf '\\e[5;10r\\e[?6h\\e[3;7H\\e[6n'; read -rs -d R pos; printf '\\e[?6l\\e[r'; echo "CPR\${pos#*[}"`,
    'cpr',
  );
  assert.match(await screen(), /CPR3;7\n/);
});

// vttest's screens of menus 1 (cursor movements), 2 (screen features), 3 (character sets) and 11
// (xterm's additions), each kept as a screenshot: artifacts/vttest-M-N.png.
test('vttest: the screens of menus 1, 2, 3 and 11, at 80 columns as in xterm', { timeout: 400000 }, async () => {
  await widthForColumns(80);
  const atMain = `return /Enter choice number \\(0 - 12\\)/.test((() => {${SCREEN_TEXT}})());`;
  await win.typeInTerminal('clear; vttest\uE007');
  await win.until(atMain);
  await win.screenshot('vttest-main.png');
  /** Answers `key` and keeps a screenshot of each screen, pressing Enter on every "Push <RETURN>",
   * until a menu asks for a choice again. */
  async function walk(name, key) {
    let before = await screen();
    await win.typeInTerminal(`${key}\uE007`);
    const seen = [];
    for (let n = 1; n <= 40; n++) {
      // The next screen: the text changes, then settles.
      for (let waited = 0; waited < 4000 && (await screen()) === before; waited += 100) await sleep(100);
      await sleep(500);
      const text = await screen();
      before = text;
      await win.screenshot(`vttest-${name}-${String(n).padStart(2, '0')}.png`);
      seen.push(text);
      if (/Enter choice number/.test(text)) return seen;
      await win.typeInTerminal('\uE007');
    }
    throw new Error(`vttest ${name} never came back to a menu`);
  }
  const menu1 = await walk('1', '1');
  assert.match(menu1[0], /^\*{80}\s*$/m, 'the first screen of menu 1 is framed by 80 stars');
  assert.match(menu1[0], /^\*\+{78}\*\s*$/m);
  await walk('2', '2');
  // The terminal answers a device-attributes request as a VT100 does (as xterm.js does), so menu 3 is
  // vttest's VT100 character sets screen rather than the submenu it shows xterm.
  const menu3 = await walk('3', '3');
  assert.match(menu3[0], /Character set 0 \(DEC Special graphics and line drawing\)/);
  // Menu 11 is a menu of its own: its items with screens, each left with 0 when it opens a further menu.
  const items = (text) => [...text.matchAll(/^\s*(\d+)\. (.+?)\s*$/gm)].map((m) => [m[1], m[2]]);
  const menu11 = items((await walk('11', '11')).at(-1));
  for (const title of ['Test of VT220 features', 'Test ISO-6429 cursor-movement', 'Test ISO-6429 colors', 'Test other ISO-6429 features', 'Test XTERM special features']) {
    const item = menu11.find(([, t]) => t.startsWith(title));
    assert.ok(item, `vttest 11 offers "${title}": ${JSON.stringify(menu11)}`);
    const seen = await walk(`11-${item[0]}`, item[0]);
    if (JSON.stringify(items(seen.at(-1))) !== JSON.stringify(menu11)) await walk(`11-${item[0]}-back`, '0');
  }
  await walk('11-back', '0');
  await win.typeInTerminal('0\uE007');
  await waitForScreen("That's all, folks!");
  await shell('reset', 'reset');
  await win.cmd('POST', '/window/rect', { width: 1280, height: 1000 });
});

test('the cursor style and blink chosen in the settings reach the open terminal at once', { timeout: 90000 }, async () => {
  await win.cmd('POST', '/window/rect', { width: 1200, height: 800 });
  const cursor = `const c = document.querySelector('.terminal-pane.active .xterm-rows .xterm-cursor');
    return c ? [...c.classList].filter((k) => k.startsWith('xterm-cursor-')).sort().join(' ') : 'none';`;
  await win.click(await win.waitFor('.terminal-pane.active .xterm-screen'));
  await win.until(`${cursor.replace('return', 'const v =')} return v.includes('xterm-cursor-block') && v.includes('xterm-cursor-blink');`);
  for (const [choice, blink, expected] of [
    ['下划线', false, 'xterm-cursor-underline'],
    ['竖线', true, 'xterm-cursor-bar'],
    ['方块', false, 'xterm-cursor-block'],
  ]) {
    await win.click(await win.waitFor('.tool-btn[title="设置 (Ctrl+,)"]'));
    await win.until(`return !!document.querySelector('.settings-modal .cursor-choices');`);
    const index = (await win.run(`return [...document.querySelectorAll('.cursor-choices button')].findIndex((b) => b.textContent === arguments[0]);`, choice)).ok;
    await win.click(await win.find(`.cursor-choices button:nth-of-type(${index + 1})`));
    const box = await win.find('.cursor-choices input[type="checkbox"]');
    const checked = (await win.run(`return document.querySelector('.cursor-choices input[type="checkbox"]').checked;`)).ok;
    if (checked !== blink) await win.click(box);
    if (choice === '竖线') {
      await win.screenshot('settings-cursor.png');
      // The new row keeps the dialog within the window's default size, without scrolling.
      const fits = await win.run(`const m = document.querySelector('.settings-modal'); return [m.scrollHeight, m.clientHeight];`);
      assert.ok(fits.ok[0] <= fits.ok[1], `the settings dialog scrolls: ${fits.ok}`);
    }
    const save = (await win.run(`return [...document.querySelectorAll('.settings-modal .actions button')].findIndex((b) => b.textContent === '保存设置');`)).ok;
    await win.click(await win.find(`.settings-modal .actions button:nth-child(${save + 1})`));
    await win.until(`return document.querySelector('.settings-saved')?.textContent === '设置已保存';`);
    await win.click(await win.find('.settings-modal .btn-close'));
    await win.click(await win.waitFor('.terminal-pane.active .xterm-screen'));
    await win.until(
      `${cursor.replace('return', 'const v =')} return v.includes(arguments[0]) && v.includes('xterm-cursor-blink') === arguments[1];`,
      10000,
      expected,
      blink,
    );
    await win.screenshot(`terminal-cursor-${expected.replace('xterm-cursor-', '')}.png`);
  }
  const stored = JSON.parse(spawnSync('cat', [join(home, 'com.sshtarvel.app', 'settings.json')], { encoding: 'utf8' }).stdout);
  assert.equal(stored.cursorStyle, 'block');
  assert.equal(stored.cursorBlink, false);
  await sleep(0);
});

test('the quick-command and batch boxes type in the terminal font; a saved command reads at 4.5:1', { timeout: 90000 }, async () => {
  const button = (text) => win.run(`[...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click(); return true;`, text);
  const mono = (css) => win.run(`return getComputedStyle(document.querySelector(arguments[0])).fontFamily;`, css);
  await button('快捷命令');
  await win.until(`return !!document.querySelector('.quick-commands-dialog textarea[name="command"]');`);
  assert.match((await mono('.quick-commands-dialog textarea[name="command"]')).ok, /^"?DejaVu Sans Mono"?,/);
  await win.type(await win.find('.quick-commands-dialog input[name="name"]'), 'look');
  await win.type(await win.find('.quick-commands-dialog textarea[name="command"]'), 'tail -f /var/log/syslog');
  await button('添加');
  await win.until(`return document.querySelectorAll('.qc-item').length === 1;`);
  await win.screenshot('quick-commands-mono.png');
  // The saved command's text against the dialog's own background.
  const colours = (await win.run(`
    const rgb = (c) => c.match(/\\d+/g).slice(0, 3).map(Number);
    return [rgb(getComputedStyle(document.querySelector('.qc-command')).color), rgb(getComputedStyle(document.querySelector('.quick-commands-dialog')).backgroundColor)];`)).ok;
  const lum = ([r, g, b]) => {
    const c = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
  };
  const [hi, lo] = colours.map(lum).sort((a, b) => b - a);
  const ratio = (hi + 0.05) / (lo + 0.05);
  assert.ok(ratio >= 4.5, `saved command ${JSON.stringify(colours)}: ${ratio.toFixed(2)}:1`);
  assert.match((await mono('.qc-command')).ok, /^"?DejaVu Sans Mono"?,/);
  await win.run(`for (const c of await window.api.listQuickCommands()) await window.api.deleteQuickCommand(c.id); return true;`);
  await win.click(await win.find('.quick-commands-dialog .btn-close'));
  await button('批量命令');
  await win.until(`return !!document.querySelector('.modal textarea[name="command"]');`);
  assert.match((await mono('.modal textarea[name="command"]')).ok, /^"?DejaVu Sans Mono"?,/);
  await win.screenshot('batch-mono.png');
  await win.click(await win.find('.modal .btn-close'));
});

