// The desktop around the window, for tests and benchmarks: the file chooser portal of the test's
// own session bus and other programs that print JSON lines.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { ROOT } from './webdriver.mjs';

/** A helper program of the tests' own; each line it prints is a JSON object. */
export function jsonHelper(args) {
  // Debian's Python: the D-Bus and GTK bindings are its packages.
  const child = spawn('/usr/bin/python3', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let wake = () => {};
  createInterface({ input: child.stdout }).on('line', (l) => {
    lines.push(JSON.parse(l));
    wake();
  });
  process.on('exit', () => child.kill('SIGKILL'));
  return {
    child,
    /** The next line printed, waiting up to `ms`. */
    async next(ms = 20000) {
      const until = Date.now() + ms;
      while (lines.length === 0) {
        if (Date.now() > until) throw new Error(`${args[0]} printed nothing`);
        await new Promise((r) => {
          wake = r;
          setTimeout(r, 100);
        });
      }
      return lines.shift();
    },
    send: (obj) => child.stdin.write(`${JSON.stringify(obj)}\n`),
    stop: () => child.stdin.end(),
  };
}

/**
 * The desktop portal's file chooser on this process's session bus: each chooser the window opens is
 * read with `next()` and answered with `send({ paths })` or `send({ cancel: true })`. The window
 * uses it when opened with GTK_USE_PORTAL=1.
 */
export async function startPortal() {
  const portal = jsonHelper([join(ROOT, 'tests/support/portal_file_chooser.py')]);
  const ready = await portal.next();
  if (!ready.ready) throw new Error(`portal: ${JSON.stringify(ready)}`);
  return portal;
}
