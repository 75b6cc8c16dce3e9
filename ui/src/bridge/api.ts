import type { Transport } from './transport';
import { withLineFeed } from './lineEnd';
import type {
  AppSettings,
  BackendConfig,
  BatchResult,
  ConnectionRequest,
  ConnectResult,
  ConnectionTestResult,
  DownloadProgress,
  DroppedFile,
  HostKeyAnswer,
  HostKeyPrompt,
  HostKeyPromptClosed,
  ImportResult,
  ReportingState,
  QuickCommand,
  SavedSession,
  SftpEntry,
  ShellMessage,
  TransferProgress,
  TunnelInfo,
  TunnelRequest,
  UpdateState,
} from './types';

export type * from './types';

export type Listener<T> = (value: T) => void;

/** The bridge's listener registry: event name to an insertion-ordered set of listeners. */
export class ListenerRegistry {
  private readonly sets = new Map<string, Set<Listener<unknown>>>();

  add<T>(event: string, listener: Listener<T>): () => void {
    let set = this.sets.get(event);
    if (!set) {
      set = new Set();
      this.sets.set(event, set);
    }
    const l = listener as Listener<unknown>;
    set.add(l);
    return () => {
      set.delete(l);
    };
  }

  emit(event: string, value: unknown): void {
    const set = this.sets.get(event);
    if (!set) return;
    for (const l of [...set]) l(value);
  }
}

/** A secret of a saved session that the user may ask to be remembered. */
export type SessionSecret = 'password' | 'jumpPassword' | 'passphrase' | 'jumpPassphrase';

export interface Api {
  /** `started` learns the connection id before the backend is asked, so the attempt can be cancelled. */
  connect(request: ConnectionRequest, name: string, started?: (id: string) => void): Promise<ConnectResult>;
  disconnect(id: string): Promise<unknown>;
  /** Answers a "host-key-prompt" of a connect under way. */
  answerHostKey(id: string, answer: HostKeyAnswer): Promise<unknown>;
  onHostKeyPrompt(listener: Listener<HostKeyPrompt>): () => void;
  onHostKeyPromptClosed(listener: Listener<HostKeyPromptClosed>): () => void;
  sendInput(id: string, data: string): Promise<unknown>;
  resize(id: string, cols: number, rows: number): Promise<unknown>;
  /**
   * The terminal of `id` has parsed `chars` more characters of its output (flow control), in
   * `busyUs` microseconds during which it had output to parse.
   */
  ackOutput(id: string, chars: number, busyUs: number): Promise<unknown>;
  sftpList(connId: string, path: string): Promise<SftpEntry[]>;
  /** The user's home folder on the server (its answer for "."). */
  sftpHome(connId: string): Promise<string>;
  sftpDownload(connId: string, remotePath: string, localPath: string): Promise<unknown>;
  sftpUpload(connId: string, localPath: string, remotePath: string): Promise<unknown>;
  sftpMkdir(connId: string, path: string): Promise<void>;
  sftpRename(connId: string, oldPath: string, newPath: string): Promise<void>;
  sftpDelete(connId: string, path: string, isDirectory: boolean): Promise<void>;
  sftpUploadDir(connId: string, localDir: string, remoteDir: string): Promise<void>;
  sftpDownloadDir(connId: string, remoteDir: string, localDir: string): Promise<void>;
  /** Stops a transfer named by the `transferId` of its progress; a transfer already ended is no error. */
  sftpCancelTransfer(connId: string, transferId: string): Promise<void>;
  listTunnels(connId: string): Promise<TunnelInfo[]>;
  createTunnel(connId: string, request: TunnelRequest): Promise<unknown>;
  closeTunnel(connId: string, tunnelId: string): Promise<unknown>;
  reportEvent(event: string, properties: unknown): Promise<unknown>;
  reportError(message: string, stack?: string | null): Promise<unknown>;
  savePassword(service: string, username: string, password: string): Promise<unknown>;
  getPassword(service: string, username: string): Promise<string | null>;
  deletePassword(service: string, username: string): Promise<unknown>;

  onShellMessage(listener: Listener<ShellMessage>): () => void;
  /**
   * The shell messages of `connId` that arrived before a terminal took its output (the shell starts
   * before the connect answers and the tab's terminal is made), in order; from then on none is held.
   */
  takeEarlyShellOutput(connId: string): ShellMessage[];
  onTransferProgress(listener: Listener<TransferProgress>): () => void;
  onShortcut(listener: Listener<string>): () => void;
  onUpdateStatus(listener: Listener<UpdateState>): () => void;
  onDownloadProgress(listener: Listener<DownloadProgress>): () => void;
  onUpdateError(listener: Listener<string>): () => void;

  listSessions(): Promise<SavedSession[]>;
  saveSession(session: SavedSession): Promise<void>;
  deleteSession(id: string): Promise<void>;
  getSessionPassword(id: string): Promise<string | null>;
  getJumpPassword(id: string): Promise<string | null>;
  importOpenSSHConfig(): Promise<ImportResult>;
  getKeyPassphrase(id: string): Promise<string | null>;
  getJumpKeyPassphrase(id: string): Promise<string | null>;
  rememberSessionSecret(id: string, kind: SessionSecret, secret: string): Promise<void>;
  /** Moves a damaged sessions file aside and starts an empty list; the old file's new path. */
  startNewSessionList(): Promise<string>;
  keyFileNeedsPassphrase(path: string): Promise<boolean>;
  clipboardReadText(): Promise<string>;
  clipboardWriteText(text: string): Promise<void>;
  selectKeyFile(): Promise<string>;
  selectLocalFile(): Promise<string>;
  selectLocalDir(): Promise<string>;
  selectSavePath(defaultName: string): Promise<string>;
  /** The files and folders last dropped onto the window from the desktop, taken once. */
  takeDroppedFiles(): Promise<DroppedFile[]>;
  getSettings(): Promise<AppSettings>;
  saveSettings(settings: AppSettings): Promise<AppSettings>;
  getBackendConfig(): Promise<BackendConfig>;
  saveBackendConfig(config: BackendConfig): Promise<BackendConfig>;
  testBackendConnection(): Promise<ConnectionTestResult>;
  getReportingState(): Promise<ReportingState>;
  openExternal(url: string): Promise<void>;
  listQuickCommands(): Promise<QuickCommand[]>;
  saveQuickCommand(command: Omit<QuickCommand, 'id'> & { id?: string }): Promise<QuickCommand>;
  deleteQuickCommand(id: string): Promise<void>;
  batchSend(connIds: string[], command: string): Promise<BatchResult[]>;
  /** Replaces the forwards a saved session opens when it connects. */
  saveSessionForwards(sessionId: string, forwards: TunnelRequest[]): Promise<void>;
  getUpdateStatus(): Promise<UpdateState>;
  checkForUpdates(): Promise<void>;
  downloadUpdate(): Promise<void>;
  /** Ends a running download; the state returns to "available" and what arrived is kept. */
  cancelUpdateDownload(): Promise<void>;
  installUpdate(): Promise<void>;
}

export const SHELL_MESSAGE = 'shell-message';
export const TRANSFER_PROGRESS = 'transfer-progress';
export const SHORTCUT = 'shortcut';
export const UPDATE_STATUS = 'update-status';
export const DOWNLOAD_PROGRESS = 'download-progress';
export const UPDATE_ERROR = 'update-error';
export const HOST_KEY_PROMPT = 'host-key-prompt';
export const HOST_KEY_PROMPT_CLOSED = 'host-key-prompt-closed';

/** Joins a directory and an entry name: trailing slashes of the directory go, then "/" and the name. */
export function joinRemote(dir: string, name: string): string {
  return `${dir.replace(/\/+$/, '')}/${name}`;
}

/** A fresh id for one transfer, carried by its progress events. */
function newTransferId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `t-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/**
 * Builds window.api over a transport: subscribes once to shell output and transfer progress, and
 * hands out connection ids that are unique among the connections this page opened.
 */
export function createApi(transport: Transport, shortcuts?: ListenerRegistry): Api {
  const listeners = shortcuts ?? new ListenerRegistry();
  // Output of connections this page is opening, held until their terminal takes it (a bounded
  // amount: a terminal that never comes does not make the page grow).
  const early = new Map<string, { messages: ShellMessage[]; chars: number }>();
  const EARLY_LIMIT = 1 << 20;
  transport.listen(SHELL_MESSAGE, (payload) => {
    const m = payload as ShellMessage;
    const held = early.get(m.id);
    if (held) {
      const chars = typeof m.data === 'string' ? m.data.length : 0;
      if (held.chars + chars <= EARLY_LIMIT) {
        held.messages.push(m);
        held.chars += chars;
      }
    }
    listeners.emit(SHELL_MESSAGE, payload);
  });
  transport.listen(TRANSFER_PROGRESS, (payload) => listeners.emit(TRANSFER_PROGRESS, payload));
  for (const event of [UPDATE_STATUS, DOWNLOAD_PROGRESS, UPDATE_ERROR, HOST_KEY_PROMPT, HOST_KEY_PROMPT_CLOSED]) {
    transport.listen(event, (payload) => listeners.emit(event, payload));
  }
  // Connection ids this page opened, with their display names.
  const openIds = new Map<string, string>();

  const call = (cmd: string, args: Record<string, unknown> = {}) => transport.invoke(cmd, args);

  // Two connections under one display name would share an id and replace each other.
  const freeId = (wanted: string) => {
    if (!openIds.has(wanted)) return wanted;
    let n = 2;
    while (openIds.has(`${wanted} (${n})`)) n += 1;
    return `${wanted} (${n})`;
  };

  return {
    async connect(request, name, started) {
      const config: Record<string, unknown> = {
        id:
          request.replaces && request.id
            ? request.id
            : freeId(typeof request.id === 'string' && request.id !== '' ? request.id : name),
        host: request.host,
        port: request.port,
        username: request.username,
        auth_type: request.authType,
      };
      if (request.password !== undefined) config.password = request.password;
      if (request.privateKeyPath !== undefined) config.private_key_path = request.privateKeyPath;
      if (request.passphrase !== undefined) config.passphrase = request.passphrase;
      if (request.certificatePath !== undefined) config.certificate_path = request.certificatePath;
      if (request.jumpHost !== undefined) config.jumpHost = request.jumpHost;
      if (request.sftpOnly) config.sftpOnly = true;
      // This page shows host-key questions: a first or changed key is asked about, never taken silently.
      config.askHostKey = true;
      openIds.set(config.id as string, name);
      // A reconnected tab's terminal listens already.
      if (!request.replaces) early.set(config.id as string, { messages: [], chars: 0 });
      started?.(config.id as string);
      try {
        // The id; or, when the server refused the terminal, the id with the server's answer.
        const answer = (await call('connect', { config })) as string | { id: string; terminalRefused: string };
        if (typeof answer === 'string') return { id: answer };
        return { id: answer.id, terminalRefused: answer.terminalRefused };
      } catch (err) {
        // A tab that failed to reconnect still holds its id.
        if (!request.replaces) openIds.delete(config.id as string);
        early.delete(config.id as string);
        throw err;
      }
    },
    answerHostKey: (id, answer) => call('answer_host_key', { id, answer }),
    onHostKeyPrompt: (listener) => listeners.add(HOST_KEY_PROMPT, listener),
    onHostKeyPromptClosed: (listener) => listeners.add(HOST_KEY_PROMPT_CLOSED, listener),
    disconnect: (id) => {
      openIds.delete(id);
      early.delete(id);
      return call('disconnect', { id });
    },
    sendInput: (id, data) => call('send_input', { id, data }),
    resize: (id, cols, rows) => call('resize', { id, cols, rows }),
    ackOutput: (id, chars, busyUs) => call('ack_output', { id, chars, busyUs }),
    sftpHome: async (connId) => {
      const home = await call('sftp_home', { connId });
      return typeof home === 'string' && home !== '' ? home : '/';
    },
    async sftpList(connId, path) {
      const entries = (await call('sftp_list_entries', { connId, path })) as SftpEntry[];
      return entries.map((e) => ({ ...e, path: joinRemote(path, e.name) }));
    },
    sftpDownload: (connId, remotePath, localPath) =>
      call('sftp_download', { connId, remotePath, localPath, transferId: newTransferId() }),
    sftpUpload: (connId, localPath, remotePath) =>
      call('sftp_upload', { connId, localPath, remotePath, transferId: newTransferId() }),
    sftpMkdir: async (connId, path) => {
      await call('sftp_mkdir', { connId, path });
    },
    sftpRename: async (connId, oldPath, newPath) => {
      await call('sftp_rename', { connId, oldPath, newPath });
    },
    sftpDelete: async (connId, path, isDirectory) => {
      await call('sftp_delete', { connId, path, isDirectory });
    },
    sftpUploadDir: async (connId, localDir, remoteDir) => {
      await call('sftp_upload_dir', { connId, localDir, remoteDir, transferId: newTransferId() });
    },
    sftpDownloadDir: async (connId, remoteDir, localDir) => {
      await call('sftp_download_dir', { connId, remoteDir, localDir, transferId: newTransferId() });
    },
    sftpCancelTransfer: async (connId, transferId) => {
      await call('sftp_cancel_transfer', { connId, transferId });
    },
    async listTunnels(connId) {
      const records = (await call('list_tunnels', { connId })) as Array<Record<string, unknown>>;
      return records.map((r) => ({
        id: r.id as string,
        type: r.tunnel_type as TunnelInfo['type'],
        listenHost: r.listen_host as string,
        listenPort: r.listen_port as number,
        targetHost: r.target_host as string,
        targetPort: r.target_port as number,
        // The backend says whether the forward still takes connections.
        status: typeof r.status === 'string' ? r.status : 'running',
        // The server's own words when it refuses the forward's channels.
        ...(typeof r.reason === 'string' ? { reason: r.reason } : {}),
      }));
    },
    createTunnel(connId, request) {
      if (request.type === 'local') {
        return call('create_tunnel', {
          connId,
          tunnelType: 'local',
          listenHost: request.listenHost,
          listenPort: request.listenPort,
          targetHost: request.targetHost,
          targetPort: request.targetPort,
        });
      }
      if (request.type === 'remote') {
        return call('create_remote_tunnel', {
          connId,
          remoteHost: request.listenHost,
          remotePort: request.listenPort,
          localHost: request.targetHost ? request.targetHost : 'localhost',
          localPort: request.targetPort ? request.targetPort : 8080,
        });
      }
      return call('create_socks_tunnel', { connId, listenHost: request.listenHost, listenPort: request.listenPort });
    },
    closeTunnel: (_connId, tunnelId) => call('close_tunnel', { tunnelId }),
    reportEvent: (event, properties) => call('report_event', { event, properties }),
    reportError: (message, stack) => call('report_error', { message, stack }),
    savePassword: (service, username, password) => call('save_password', { service, username, password }),
    getPassword: (service, username) => call('get_password', { service, username }) as Promise<string | null>,
    deletePassword: (service, username) => call('delete_password', { service, username }),

    onShellMessage: (listener) => listeners.add(SHELL_MESSAGE, listener),
    takeEarlyShellOutput(connId) {
      const held = early.get(connId);
      early.delete(connId);
      return held ? held.messages : [];
    },
    onTransferProgress: (listener) => listeners.add(TRANSFER_PROGRESS, listener),
    onShortcut: (listener) => listeners.add(SHORTCUT, listener),
    onUpdateStatus: (listener) => listeners.add(UPDATE_STATUS, listener),
    onDownloadProgress: (listener) => listeners.add(DOWNLOAD_PROGRESS, listener),
    onUpdateError: (listener) => listeners.add(UPDATE_ERROR, listener),

    listSessions: () => call('list_sessions') as Promise<SavedSession[]>,
    saveSession: async (session) => {
      await call('save_session', { session });
    },
    deleteSession: async (id) => {
      await call('delete_session', { id });
    },
    getSessionPassword: (id) => call('get_session_password', { id }) as Promise<string | null>,
    getJumpPassword: (id) => call('get_jump_password', { id }) as Promise<string | null>,
    importOpenSSHConfig: () => call('import_openssh_config') as Promise<ImportResult>,
    getKeyPassphrase: (id) => call('get_key_passphrase', { id }) as Promise<string | null>,
    getJumpKeyPassphrase: (id) => call('get_jump_key_passphrase', { id }) as Promise<string | null>,
    rememberSessionSecret: async (id, kind, secret) => {
      await call('remember_session_secret', { id, kind, secret });
    },
    startNewSessionList: () => call('start_new_session_list') as Promise<string>,
    keyFileNeedsPassphrase: (path) => call('key_file_needs_passphrase', { path }) as Promise<boolean>,
    clipboardReadText: () => call('clipboard_read_text') as Promise<string>,
    clipboardWriteText: async (text) => {
      await call('clipboard_write_text', { text });
    },
    selectKeyFile: () => call('select_key_file') as Promise<string>,
    selectLocalFile: () => call('select_local_file') as Promise<string>,
    selectLocalDir: () => call('select_local_dir') as Promise<string>,
    selectSavePath: (defaultName) => call('select_save_path', { defaultName }) as Promise<string>,
    takeDroppedFiles: () => call('take_dropped_paths') as Promise<DroppedFile[]>,
    getSettings: () => call('get_settings') as Promise<AppSettings>,
    saveSettings: (settings) => call('save_settings', { settings }) as Promise<AppSettings>,
    getBackendConfig: () => call('get_backend_config') as Promise<BackendConfig>,
    saveBackendConfig: (config) => call('save_backend_config', { config }) as Promise<BackendConfig>,
    testBackendConnection: () => call('test_backend_connection') as Promise<ConnectionTestResult>,
    getReportingState: () => call('get_reporting_state') as Promise<ReportingState>,
    openExternal: async (url) => {
      await call('open_external', { url });
    },
    listQuickCommands: () => call('list_quick_commands') as Promise<QuickCommand[]>,
    saveQuickCommand: (command) => call('save_quick_command', { command }) as Promise<QuickCommand>,
    deleteQuickCommand: async (id) => {
      await call('delete_quick_command', { id });
    },
    async batchSend(connIds, command) {
      // The command runs: like a quick command it ends with a line feed, else it would only sit at
      // each prompt, and the next thing typed there would be joined to it.
      const data = withLineFeed(command);
      const answers = (await call('batch_send', { connIds, data })) as Array<{ connId: string; success: boolean; error?: string }>;
      return answers.map((a) => {
        const result: BatchResult = { success: a.success, connName: openIds.get(a.connId) ?? a.connId, connId: a.connId };
        if (a.error !== undefined) result.error = a.error;
        return result;
      });
    },
    saveSessionForwards: async (sessionId, forwards) => {
      await call('save_session_forwards', { id: sessionId, forwards });
    },
    getUpdateStatus: () => call('get_update_status') as Promise<UpdateState>,
    // Each resolves when the step has ended; its outcome arrives as states and error messages.
    checkForUpdates: async () => {
      await call('check_for_updates');
    },
    downloadUpdate: async () => {
      await call('download_update');
    },
    cancelUpdateDownload: async () => {
      await call('cancel_update_download');
    },
    installUpdate: async () => {
      await call('install_update');
    },
  };
}

declare global {
  interface Window {
    api: Api;
  }
}
