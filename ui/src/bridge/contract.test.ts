// The contract between the page and the backend: every method of window.api is called with a
// recording transport, and each command it records is run through the real command table
// (ssh-tarvel-headless, from the build folder or TARVEL_HEADLESS). A command the backend does not
// know, or arguments it refuses (a missing or renamed key, a value of the wrong type), fail the test;
// what a command then does at run time (no server, no Secret Service, no window) is no concern here.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { createApi, type Api } from './api';
import type { EventHandler, Transport } from './transport';

const HEADLESS = process.env.TARVEL_HEADLESS ?? resolve(__dirname, '../../../build/ssh-tarvel-headless');

interface Recorded {
  method: string;
  cmd: string;
  args: Record<string, unknown>;
}

// What the page's methods expect back, so that each method runs to its end.
const CANNED: Record<string, unknown> = {
  connect: 'contract',
  sftp_list_entries: [],
  list_tunnels: [],
  batch_send: [],
};

function recordingApi() {
  const recorded: Recorded[] = [];
  let method = '';
  const transport: Transport = {
    invoke(cmd, args) {
      recorded.push({ method, cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      return Promise.resolve(CANNED[cmd] ?? null);
    },
    listen(_event: string, _handler: EventHandler) {},
  };
  const api = createApi(transport);
  const during = async (name: string, call: () => unknown) => {
    method = name;
    await call();
  };
  return { api, recorded, during };
}

// Every command goes only to a closed port on this machine, a data folder of its own and no
// Secret Service.
const LOCAL = '127.0.0.1';
const CLOSED_PORT = 9;
const tunnel = { type: 'local', listenHost: LOCAL, listenPort: 0, targetHost: LOCAL, targetPort: CLOSED_PORT };
const session = {
  id: 'contract-session', name: 'contract', host: LOCAL, port: CLOSED_PORT, username: 'u', authType: 'password',
  savePassword: false, createdAt: 1, updatedAt: 2, forwards: [tunnel],
};
const settings = {
  theme: 'dark', fontSize: 14, fontFamily: 'monospace', scrollback: 1000, keepaliveInterval: 0,
  autoCheckUpdates: false, compression: false, cursorStyle: 'bar', cursorBlink: false,
};

// One call of each method of window.api; a method that sends no command says so with null.
const CALLS: Record<keyof Api, ((api: Api) => unknown) | null> = {
  connect: (a) => a.connect({ host: LOCAL, port: CLOSED_PORT, username: 'u', authType: 'password', password: 'p',
    jumpHost: { host: LOCAL, port: CLOSED_PORT, username: 'j', authType: 'key', privateKeyPath: '/nonexistent' } }, 'c'),
  disconnect: (a) => a.disconnect('c'),
  answerHostKey: (a) => a.answerHostKey('c', 'cancel'),
  onHostKeyPrompt: null,
  onHostKeyPromptClosed: null,
  sendInput: (a) => a.sendInput('c', 'ls\r'),
  resize: (a) => a.resize('c', 80, 24),
  ackOutput: (a) => a.ackOutput('c', 100, 250),
  sftpList: (a) => a.sftpList('c', '/'),
  sftpHome: (a) => a.sftpHome('c'),
  sftpDownload: (a) => a.sftpDownload('c', '/r', '/tmp/l'),
  sftpUpload: (a) => a.sftpUpload('c', '/tmp/l', '/r'),
  sftpMkdir: (a) => a.sftpMkdir('c', '/d'),
  sftpRename: (a) => a.sftpRename('c', '/a', '/b'),
  sftpDelete: (a) => a.sftpDelete('c', '/a', false),
  sftpUploadDir: (a) => a.sftpUploadDir('c', '/tmp/d', '/d'),
  sftpDownloadDir: (a) => a.sftpDownloadDir('c', '/d', '/tmp/d'),
  sftpCancelTransfer: (a) => a.sftpCancelTransfer('c', 't'),
  listTunnels: (a) => a.listTunnels('c'),
  createTunnel: async (a) => {
    await a.createTunnel('c', tunnel);
    await a.createTunnel('c', { ...tunnel, type: 'remote' });
    await a.createTunnel('c', { type: 'dynamic', listenHost: LOCAL, listenPort: 0 });
  },
  closeTunnel: (a) => a.closeTunnel('c', 'tunnel-1'),
  reportEvent: (a) => a.reportEvent('usage', { events: [{ name: 'app_started' }] }),
  reportError: async (a) => {
    await a.reportError('message', 'stack');
    await a.reportError('message');
  },
  savePassword: (a) => a.savePassword('com.sshtarvel.app/contract', 'u', 'p'),
  getPassword: (a) => a.getPassword('com.sshtarvel.app/contract', 'u'),
  deletePassword: (a) => a.deletePassword('com.sshtarvel.app/contract', 'u'),
  onShellMessage: null,
  takeEarlyShellOutput: null,
  onTransferProgress: null,
  onShortcut: null,
  onUpdateStatus: null,
  onDownloadProgress: null,
  onUpdateError: null,
  listSessions: (a) => a.listSessions(),
  saveSession: (a) => a.saveSession(session as never),
  deleteSession: (a) => a.deleteSession('contract-session'),
  getSessionPassword: (a) => a.getSessionPassword('contract-session'),
  getJumpPassword: (a) => a.getJumpPassword('contract-session'),
  importOpenSSHConfig: (a) => a.importOpenSSHConfig(),
  getKeyPassphrase: (a) => a.getKeyPassphrase('contract-session'),
  getJumpKeyPassphrase: (a) => a.getJumpKeyPassphrase('contract-session'),
  rememberSessionSecret: (a) => a.rememberSessionSecret('contract-session', 'password', 'p'),
  startNewSessionList: (a) => a.startNewSessionList(),
  keyFileNeedsPassphrase: (a) => a.keyFileNeedsPassphrase('/nonexistent'),
  clipboardReadText: (a) => a.clipboardReadText(),
  clipboardWriteText: (a) => a.clipboardWriteText('t'),
  selectKeyFile: (a) => a.selectKeyFile(),
  selectLocalFile: (a) => a.selectLocalFile(),
  selectLocalDir: (a) => a.selectLocalDir(),
  selectSavePath: (a) => a.selectSavePath('name.txt'),
  takeDroppedFiles: (a) => a.takeDroppedFiles(),
  getSettings: (a) => a.getSettings(),
  saveSettings: (a) => a.saveSettings(settings),
  getBackendConfig: (a) => a.getBackendConfig(),
  saveBackendConfig: (a) => a.saveBackendConfig({ enabled: false, baseUrl: `https://${LOCAL}:${CLOSED_PORT}`,
    errorReportingEnabled: false, reportInterval: 30000 }),
  testBackendConnection: (a) => a.testBackendConnection(),
  getReportingState: (a) => a.getReportingState(),
  openExternal: (a) => a.openExternal('mailto:nobody'),
  listQuickCommands: (a) => a.listQuickCommands(),
  saveQuickCommand: async (a) => {
    await a.saveQuickCommand({ name: 'n', command: 'ls', group: 'g' });
    await a.saveQuickCommand({ id: 'q1', name: 'n', command: 'ls' });
  },
  deleteQuickCommand: (a) => a.deleteQuickCommand('q1'),
  batchSend: (a) => a.batchSend(['c'], 'ls\r'),
  saveSessionForwards: (a) => a.saveSessionForwards('contract-session', [tunnel]),
  getUpdateStatus: (a) => a.getUpdateStatus(),
  checkForUpdates: (a) => a.checkForUpdates(),
  downloadUpdate: (a) => a.downloadUpdate(),
  installUpdate: (a) => a.installUpdate(),
};

// Answers that say the command table itself refused the request, not what running it met.
const CONTRACT_ERRORS = [/^Command .* not found$/, /missing required key/, /^invalid args /, /^invalid request line/];

interface Answer {
  id: number;
  ok?: unknown;
  err?: string;
}

const folders: string[] = [];
afterAll(() => folders.forEach((f) => rmSync(f, { recursive: true, force: true })));

/** Runs the requests through one headless driver; its answers by request. */
async function runHeadless(requests: Array<{ cmd: string; args: Record<string, unknown> }>): Promise<Answer[]> {
  const home = mkdtempSync(join(tmpdir(), 'tarvel-contract-'));
  folders.push(home);
  const data = join(home, 'data');
  mkdirSync(join(data, 'com.sshtarvel.app'), { recursive: true });
  // Updates and reports go to a closed port on this machine.
  writeFileSync(join(data, 'com.sshtarvel.app', 'backend-config.json'), JSON.stringify({
    baseUrl: `https://${LOCAL}:${CLOSED_PORT}`, updateUrl: `https://${LOCAL}:${CLOSED_PORT}/latest.json`,
    enabled: false, errorReportingEnabled: false,
  }));
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: join(home, 'config'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-bus')}`,
  };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TSAN_OPTIONS']) {
    if (process.env[name] !== undefined) env[name] = process.env[name];
  }
  const child = spawn(HEADLESS, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = new Map<number, Answer>();
  let rest = '';
  const done = new Promise<void>((resolveDone, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the headless driver answered ${answers.size} of ${requests.length} requests in 60 s`));
    }, 60_000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk: string) => {
      rest += chunk;
      let newline;
      while ((newline = rest.indexOf('\n')) >= 0) {
        const line = JSON.parse(rest.slice(0, newline)) as Answer & { event?: string };
        rest = rest.slice(newline + 1);
        if (line.event === undefined) answers.set(line.id, line);
      }
      if (answers.size === requests.length) {
        clearTimeout(timer);
        child.stdin.end();
        resolveDone();
      }
    });
    child.on('error', reject);
  });
  requests.forEach((r, id) => child.stdin.write(`${JSON.stringify({ id, cmd: r.cmd, args: r.args })}\n`));
  await done;
  await new Promise((r) => (child.exitCode !== null ? r(null) : child.once('exit', r)));
  return requests.map((_, id) => answers.get(id)!);
}

function refusals(recorded: Recorded[], answers: Answer[]): string[] {
  return recorded.flatMap((r, i) => {
    const err = answers[i].err;
    return err !== undefined && CONTRACT_ERRORS.some((p) => p.test(err)) ? [`${r.method} → ${r.cmd}: ${err}`] : [];
  });
}

describe.skipIf(!existsSync(HEADLESS))('page–backend contract (ssh-tarvel-headless)', () => {
  it('covers every method of window.api', () => {
    const { api } = recordingApi();
    expect(Object.keys(api).sort()).toEqual(Object.keys(CALLS).sort());
  });

  it('every command the page sends is one the backend knows, with arguments it takes', async () => {
    const { api, recorded, during } = recordingApi();
    for (const [name, call] of Object.entries(CALLS)) {
      if (call) await during(name, () => call(api));
    }
    const silent = Object.entries(CALLS).filter(([name, call]) => call && !recorded.some((r) => r.method === name));
    expect(silent.map(([name]) => name), 'methods that sent no command').toEqual([]);
    const answers = await runHeadless(recorded);
    expect(refusals(recorded, answers)).toEqual([]);
  }, 120_000);

  // The check itself: a request whose key was renamed on one side, an unknown command and a value of
  // the wrong type are each refused, so a page and a backend that drift apart fail the test above.
  it('a renamed argument key, an unknown command and a wrongly typed value are caught', async () => {
    const drifted: Recorded[] = [
      { method: 'sftpList', cmd: 'sftp_list_entries', args: { connectionId: 'c', path: '/' } },
      { method: 'sftpList', cmd: 'sftp_list_entry', args: { connId: 'c', path: '/' } },
      { method: 'resize', cmd: 'resize', args: { id: 'c', cols: '80', rows: 24 } },
    ];
    const answers = await runHeadless(drifted);
    expect(refusals(drifted, answers)).toHaveLength(drifted.length);
  }, 120_000);
});
