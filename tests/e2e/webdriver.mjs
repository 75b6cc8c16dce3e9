// A small W3C WebDriver client for the program's window, driven through WebKitWebDriver.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The W3C key under which WebDriver names an element. */
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
/** A page script that returns the text of the active tab's terminal, one line per row. */
export const SCREEN_TEXT = `return [...document.querySelectorAll('.terminal-pane.active .xterm-rows > div')].map((r) => r.textContent).join('\\n');`;
export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BINARY = process.env.TARVEL_BINARY ?? join(ROOT, 'build', 'ssh-tarvel');
export const ARTIFACTS = join(ROOT, 'artifacts');

export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
    s.on('error', fail);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts WebKitWebDriver and opens the program's window in a fresh data folder; `env` adds to the
 * program's environment; `binary` is the program to open. `compositing` "on" (the default:
 * WebDriver's screenshots need GL compositing) or "auto" (the program's own choice, what users get;
 * benchmarks measure that).
 */
export async function openWindow({ dataHome, binary = BINARY, env = {}, compositing = 'on', trustTestServers = true } = {}) {
  const port = await freePort();
  const home = dataHome ?? mkdtempSync(join(tmpdir(), 'tarvel-e2e-'));
  if (trustTestServers) await recordTestServerKeys(home);
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      SSH_TARVEL_AUTOMATION: '1',
      XDG_DATA_HOME: home,
      ...(compositing === 'on' ? { SSH_TARVEL_COMPOSITING: 'on' } : {}),
      ...env,
    },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  process.on('exit', () => driver.kill('SIGKILL'));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      /* not listening yet */
    }
    if (i > 100) throw new Error('WebKitWebDriver did not start');
    await sleep(100);
  }
  const created = await request(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
  });
  return new WindowSession(base, created.sessionId, driver, home);
}

async function request(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await r.json();
  if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

export class WindowSession {
  constructor(base, id, driver, dataHome) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.dataHome = dataHome;
  }
  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }
  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return el[ELEMENT];
  }
  async waitFor(css, timeoutMs = 10000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      try {
        return await this.find(css);
      } catch (e) {
        if (Date.now() > until) throw e;
        await sleep(100);
      }
    }
  }
  text(el) {
    return this.cmd('GET', `/element/${el}/text`);
  }
  click(el) {
    return this.cmd('POST', `/element/${el}/click`, {});
  }
  /** Types `text` into an element as key presses ("\uE007" is Enter). */
  type(el, text) {
    return this.cmd('POST', `/element/${el}/value`, { text });
  }
  /** Waits until `predicate` (an async function body run in the page) returns true. */
  async until(predicate, timeoutMs = 15000, ...args) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const r = await this.run(predicate, ...args);
      if (r.ok === true) return;
      if (Date.now() > until) throw new Error(`timed out waiting for: ${predicate} (${JSON.stringify(r)})`);
      await sleep(100);
    }
  }
  /** Runs `body` (an async function body) in the page and returns what it returns. */
  run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message !== undefined ? e.message : e) }));`;
    return this.cmd('POST', '/execute/async', { script, args });
  }
  /** Types into the active tab's terminal as key presses. */
  async typeInTerminal(text) {
    await this.type(await this.waitFor('.terminal-pane.active .xterm-helper-textarea'), text);
  }
  /** The last "rows cols" that `stty size` printed in the active terminal. */
  async sttySize(marker) {
    await this.typeInTerminal(`echo ${marker}-$(stty size | tr ' ' x)\uE007`);
    const find = `${SCREEN_TEXT.replace('return ', 'const text = ')}
      const m = [...text.matchAll(/${marker}-(\\d+)x(\\d+)/g)].pop();`;
    await this.until(`${find} return !!m;`);
    return (await this.run(`${find} return [Number(m[1]), Number(m[2])];`)).ok;
  }
  /**
   * Presses keys as a user does (WebDriver key actions, delivered as real key events to whatever has
   * the focus). `chords` is text, or arrays of keys held together, e.g. ['\uE009', '\uE008', 'c'].
   */
  async keys(...chords) {
    const actions = [];
    for (const chord of chords) {
      if (typeof chord === 'string') {
        for (const k of chord) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
      } else {
        for (const k of chord) actions.push({ type: 'keyDown', value: k });
        for (const k of [...chord].reverse()) actions.push({ type: 'keyUp', value: k });
      }
    }
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }
  /** Types into the open connection dialog's fields by name; fields with a default are cleared first. */
  async fillConnectDialog(fields) {
    for (const [name, value] of Object.entries(fields)) {
      const input = await this.waitFor(`.connect-dialog input[name="${name}"]`);
      if (name === 'port' || name === 'username') await this.cmd('POST', `/element/${input}/clear`, {});
      await this.type(input, String(value));
    }
  }
  /** Picks the open connection dialog's save option by its title. */
  async chooseSave(title) {
    const cards = await this.run(`return [...document.querySelectorAll('.save-card .save-title')].map((t) => t.textContent);`);
    if (!cards.ok.includes(title)) throw new Error(`no save option "${title}" in ${JSON.stringify(cards.ok)}`);
    await this.click(await this.find(`.save-card:nth-of-type(${cards.ok.indexOf(title) + 1})`));
  }
  /**
   * Connects to the test servers' sshd with its password through the connection dialog (`name` and
   * the save option `save` by its title, when given) and waits until the dialog is gone and a tab is
   * active.
   */
  async connectThroughDialog(env, { name, save } = {}) {
    await this.click(await this.waitFor('.new-btn'));
    await this.fillConnectDialog({ ...(name ? { name } : {}), host: '127.0.0.1', port: env.SSHD_PORT, username: env.USER, password: env.PASSWORD });
    if (save) await this.chooseSave(save);
    await this.click(await this.find('.connect-dialog button[type="submit"]'));
    await this.until(`return document.querySelector('.connect-dialog') === null && !!document.querySelector('.tab.active');`);
  }
  /**
   * Moves the mouse onto an element and presses `button` (0 left, 2 right) there, `times` times
   * 250 ms apart (2: a double click whose second click comes late within the double-click time).
   */
  async mouse(el, button = 0, times = 1) {
    const origin = { [ELEMENT]: el };
    const press = [{ type: 'pointerDown', button }, { type: 'pointerUp', button }];
    const presses = Array.from({ length: times }, (_, i) => (i === 0 ? press : [{ type: 'pause', duration: 250 }, ...press])).flat();
    await this.cmd('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', origin, x: 0, y: 0 },
        ...presses,
      ] }],
    });
    await this.cmd('DELETE', '/actions');
  }
  /** Moves the mouse onto an element (from a corner of the window, so the page sees it arrive). */
  async hover(el) {
    await this.cmd('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', origin: 'viewport', x: 1, y: 1 },
        { type: 'pointerMove', origin: { [ELEMENT]: el }, x: 0, y: 0 },
      ] }],
    });
  }
  async screenshot(name) {
    mkdirSync(ARTIFACTS, { recursive: true });
    const png = await this.cmd('GET', '/screenshot');
    const file = join(ARTIFACTS, name);
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }
  async close() {
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`);
    } finally {
      this.driver.kill();
    }
  }
}

let testServerKeys = null;

/**
 * Records the test servers' host keys in a data folder's known_hosts that has none yet (as a user who
 * trusted them earlier would have), so tests about other things are not asked about them. The keys
 * are read from the servers themselves, on loopback.
 */
async function recordTestServerKeys(home) {
  if (!process.env.TARVEL_TEST_ENV) return;
  const file = join(home, 'com.sshtarvel.app', 'known_hosts');
  if (existsSync(file)) return;
  if (testServerKeys === null) {
    const env = await testServers();
    const ports = Object.entries(env).filter(([k]) => /_PORT$/.test(k) && k !== 'HTTPS_PORT' && !k.startsWith('ONLY_')).map(([, v]) => v);
    const lines = [];
    for (const p of ports) {
      const r = spawnSync('ssh-keyscan', ['-p', p, '-T', '5', '127.0.0.1'], { encoding: 'utf8' });
      lines.push(...(r.stdout ?? '').split('\n').filter((l) => l.startsWith('[127.0.0.1]:')));
    }
    testServerKeys = lines.join('\n') + '\n';
  }
  mkdirSync(join(home, 'com.sshtarvel.app'), { recursive: true });
  writeFileSync(file, testServerKeys);
}

/** The servers the suite started (scripts/test-servers.sh). */
export async function testServers() {
  const { readFileSync } = await import('node:fs');
  const file = process.env.TARVEL_TEST_ENV;
  if (!file) throw new Error('TARVEL_TEST_ENV is not set');
  return Object.fromEntries(
    readFileSync(file, 'utf8')
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
}
