// The records the views use, in their own field names.

export interface ShellMessage {
  id: string;
  type: 'data' | 'close' | 'error' | string;
  data?: string;
  error?: string;
}

export type AuthType = 'password' | 'key';

export interface JumpHostConfig {
  host: string;
  port: number;
  username: string;
  authType: AuthType;
  password?: string;
  privateKeyPath?: string;
  /** The key file's pass phrase, when it is locked. */
  passphrase?: string;
  /** An OpenSSH certificate of the key, offered before the key; without it `<key>-cert.pub` when there is one. */
  certificatePath?: string;
}

export interface ConnectionRequest {
  host: string;
  port: number;
  username: string;
  authType: AuthType;
  password?: string;
  privateKeyPath?: string;
  passphrase?: string;
  /** An OpenSSH certificate of the key, offered before the key; without it `<key>-cert.pub` when there is one. */
  certificatePath?: string;
  jumpHost?: JumpHostConfig;
  id?: string;
  /** Open `id` again in place of its ended connection (a tab's reconnect); the page keeps the id. */
  replaces?: boolean;
  /** Log in without a terminal: the tab is the SFTP panel (and forwards), for SFTP-only servers and accounts. */
  sftpOnly?: boolean;
}

/** What `connect` answers: the connection's id, and why the server refused its terminal when it did. */
export interface ConnectResult {
  id: string;
  /** The server refused the terminal: the connection stays, for SFTP and forwards. */
  terminalRefused?: string;
}

export interface SavedSession {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  authType: AuthType;
  privateKeyPath?: string;
  certificatePath?: string;
  group?: string;
  color?: string;
  savePassword: boolean;
  password?: string;
  /** The key's pass phrase, handed to the store like the password and never listed back. */
  passphrase?: string;
  createdAt: number;
  updatedAt: number;
  jumpHost?: JumpHostConfig;
  /** Forwards opened each time the session connects ("连接时自动开启"). */
  forwards?: TunnelRequest[];
  /** Opens without a terminal ("仅 SFTP"). */
  sftpOnly?: boolean;
}

export interface SftpEntry {
  name: string;
  path: string;
  isDirectory: boolean;
  size: number;
  mtime: number;
}

export interface TransferProgress {
  connId: string;
  path: string;
  phase: string;
  current: number;
  total: number;
  /** The transfer's own id, by which `sftpCancelTransfer` stops it. */
  transferId?: string;
}

/** A file or folder dropped onto the window from the desktop. */
export interface DroppedFile {
  path: string;
  isDirectory: boolean;
}

export interface TunnelInfo {
  id: string;
  type: 'local' | 'remote' | 'dynamic';
  listenHost: string;
  listenPort: number;
  targetHost: string;
  targetPort: number;
  status: string;
  reason?: string;
}

export interface TunnelRequest {
  type: 'local' | 'remote' | 'dynamic' | string;
  listenHost: string;
  listenPort: number;
  targetHost?: string;
  targetPort?: number;
}

export interface AppSettings {
  theme: 'light' | 'dark' | 'system' | string;
  fontSize: number;
  fontFamily: string;
  scrollback: number;
  keepaliveInterval: number;
  autoCheckUpdates: boolean;
  /** Offer zlib compression to servers (used when the server agrees). */
  compression: boolean;
  /** The terminals' cursor: "block", "underline" or "bar", and whether it blinks. */
  cursorStyle: 'block' | 'underline' | 'bar' | string;
  cursorBlink: boolean;
}

/** The reporting configuration; members the store lacks are absent (the dialog shows their defaults). */
export interface BackendConfig {
  enabled?: boolean;
  baseUrl?: string;
  errorReportingEnabled?: boolean;
  reportInterval?: number;
}

export interface ConnectionTestResult {
  success: boolean;
  message: string;
}

/** What the page's reporting does now: whether usage events and error reports go out, and how often
 * the batch of usage events is sent (milliseconds). */
export interface ReportingState {
  events: boolean;
  errors: boolean;
  interval: number;
}

export interface UpdateInfo {
  version: string;
  releaseDate?: string | number;
  files?: Array<{ size?: number }>;
  releaseNotes?: string;
}

export interface UpdateState {
  status: 'idle' | 'checking' | 'available' | 'downloading' | 'downloaded' | 'up-to-date' | 'error' | string;
  info: UpdateInfo | null;
  progress: number;
  /** With status "error": the failure's text, its cause included. */
  error?: string;
  /** With a found version, when this installation updates through its package manager (or is a
   * development build): how to update it; nothing is downloaded. */
  manualUpdate?: string;
}

export interface DownloadProgress {
  percent: number;
  bytesPerSecond: number;
  transferred: number;
  total: number;
}

export interface ImportResult {
  imported: number;
  skipped: number;
}

export interface QuickCommand {
  id: string;
  name: string;
  command: string;
  group?: string;
}

export interface BatchResult {
  /** The command was written whole, with its line end, to this connection's terminal. */
  success: boolean;
  connName: string;
  error?: string;
  /** The connection it went to, by which the page names it as its tab does. */
  connId: string;
}

/** How the page answers a host-key question. */
export type HostKeyAnswer = 'trust' | 'once' | 'cancel' | 'replace';

/** Where the recorded key of a host stands when the server presented another. */
export interface RecordedHostKey {
  keyType: string;
  fingerprint: string;
  file: string;
  line: number;
  /** In the program's own file, on a line of this host alone: `replace` may change it. */
  replaceable: boolean;
}

/** A host key the files do not vouch for: a first use, or (with `recorded`) a changed key. */
export interface HostKeyPrompt {
  id: string;
  connId: string;
  host: string;
  port: number;
  jumpHost: boolean;
  keyType: string;
  fingerprint: string;
  recorded?: RecordedHostKey;
}

/** A host-key question is over: answered, its connect cancelled or out of time. */
export interface HostKeyPromptClosed {
  id: string;
  connId: string;
  reason: 'answered' | 'cancelled' | 'timed-out' | string;
}
