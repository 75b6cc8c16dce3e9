import type { Api, ConnectionRequest, SessionSecret } from '../bridge/api';
import { errorText } from './errorText';

/** What the prompt asks: which secret, for what, whether it may be remembered, and why it asks again. */
export interface PromptRequest {
  kind: SessionSecret;
  target: string;
  canRemember: boolean;
  error?: string;
}
export type PromptAnswer = { secret: string; remember: boolean } | null;
export type Ask = (request: PromptRequest) => Promise<PromptAnswer>;

export const PROMPT_TITLES: Record<SessionSecret, string> = {
  password: '输入密码',
  jumpPassword: '输入跳板机密码',
  passphrase: '输入私钥口令',
  jumpPassphrase: '输入跳板机私钥口令',
};

/** Which secret an authentication failure is about; null for every other failure. */
export function failedSecret(error: string): SessionSecret | null {
  if (error.startsWith('跳板机密码认证失败')) return 'jumpPassword';
  if (error.startsWith('跳板机私钥认证失败')) return 'jumpPassphrase';
  if (error.startsWith('密码认证失败')) return 'password';
  if (error.startsWith('私钥认证失败')) return 'passphrase';
  return null;
}

/** What the prompt names: the account the secret opens, or the key file it unlocks. */
export function promptTarget(request: ConnectionRequest, kind: SessionSecret): string {
  if (kind === 'passphrase') return request.privateKeyPath ?? '';
  if (kind === 'jumpPassphrase') return request.jumpHost?.privateKeyPath ?? '';
  const server = kind === 'jumpPassword' && request.jumpHost ? request.jumpHost : request;
  return `${server.username}@${server.host}:${server.port}`;
}

export function setSecret(request: ConnectionRequest, kind: SessionSecret, secret: string) {
  if (kind === 'password') request.password = secret;
  else if (kind === 'passphrase') request.passphrase = secret;
  else if (request.jumpHost && kind === 'jumpPassword') request.jumpHost.password = secret;
  else if (request.jumpHost) request.jumpHost.passphrase = secret;
}

export interface AskingOptions {
  ask: Ask;
  /** Secrets the request lacks, asked for before the first attempt. */
  missing: SessionSecret[];
  canRemember: boolean;
  /** Ask again when the server refuses a secret (a saved session's one-click connect). */
  retry: boolean;
  /** The pass phrases of locked key files: a refused login with such a key is about its pass phrase. */
  lockedKeys: SessionSecret[];
  started?: (id: string) => void;
  cancelled: () => boolean;
}

export interface Connected {
  id: string;
  /** The server refused the terminal: the connection stays, for SFTP and forwards. */
  terminalRefused?: string;
  /** What the user typed into prompts, by secret. */
  answers: Map<SessionSecret, { secret: string; remember: boolean }>;
}

/**
 * Connects, first asking for every secret the request lacks and, with `retry`, asking again for a
 * secret the server refused. Null when the user cancelled a prompt or the attempt: it ends quietly.
 */
export async function connectAsking(api: Api, request: ConnectionRequest, name: string, o: AskingOptions): Promise<Connected | null> {
  const answers: Connected['answers'] = new Map();
  const askFor = async (kind: SessionSecret, error?: string) => {
    const answer = await o.ask({ kind, target: promptTarget(request, kind), canRemember: o.canRemember, error });
    if (!answer || o.cancelled()) return false;
    setSecret(request, kind, answer.secret);
    answers.set(kind, answer);
    return true;
  };
  for (const kind of o.missing) if (!(await askFor(kind))) return null;
  for (;;) {
    // Cancelled while its secrets were looked up: the backend is never asked.
    if (o.cancelled()) return null;
    try {
      const { id, terminalRefused } = await api.connect(request, name, o.started);
      return terminalRefused === undefined ? { id, answers } : { id, terminalRefused, answers };
    } catch (err) {
      const kind = failedSecret(errorText(err));
      const about = kind === 'password' || kind === 'jumpPassword' || (kind !== null && o.lockedKeys.includes(kind));
      const again = o.retry && kind !== null && about && !o.cancelled();
      if (!again) throw err;
      if (!(await askFor(kind, errorText(err)))) return null;
    }
  }
}
