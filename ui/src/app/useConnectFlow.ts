import { useCallback, useRef, useState } from 'react';
import type { Api, ConnectionRequest, SavedSession, SessionSecret } from '../bridge/api';
import { focusActiveTerminal } from '../views/terminal/terminalFocus';
import { errorText } from './errorText';
import { connectAsking, setSecret, type Connected } from './secretPrompt';
import { newSessionId } from './sessionId';
import { useHostKeyPrompts } from './useHostKeyPrompts';
import { usePrompt } from './usePrompt';
import type { TabOrigin, TabTerminal } from './useTabs';

export type SaveOption = 'none' | 'no-pass' | 'with-pass';

/** The record `doConnect` saves for a request. */
export function sessionToSave(
  request: ConnectionRequest,
  name: string,
  saveOption: SaveOption,
  group: string,
  editing: SavedSession | null,
  now: number,
): SavedSession {
  // Any secret to keep makes the session one whose secrets are kept: the jump password and the keys'
  // pass phrases too, not only the password.
  const keeps =
    saveOption === 'with-pass' && !!(request.password || request.passphrase || request.jumpHost?.password || request.jumpHost?.passphrase);
  const session: SavedSession = {
    id: editing ? editing.id : newSessionId(),
    name,
    host: request.host,
    port: request.port,
    username: request.username,
    authType: request.authType,
    savePassword: keeps,
    createdAt: editing ? editing.createdAt : now,
    updatedAt: now,
  };
  if (request.privateKeyPath !== undefined) session.privateKeyPath = request.privateKeyPath;
  if (request.certificatePath !== undefined) session.certificatePath = request.certificatePath;
  if (group.trim()) session.group = group.trim();
  if (request.authType === 'password' && request.password) session.password = request.password;
  if (request.authType === 'key' && request.passphrase) session.passphrase = request.passphrase;
  if (request.jumpHost) session.jumpHost = request.jumpHost;
  if (editing?.forwards) session.forwards = editing.forwards;
  if (request.sftpOnly) session.sftpOnly = true;
  return session;
}

/** What a connected tab shows: its terminal, the SFTP panel when none was asked for, or the refusal. */
export function tabTerminal(request: ConnectionRequest, connected: Connected): TabTerminal {
  if (connected.terminalRefused !== undefined) return { kind: 'refused', reason: connected.terminalRefused };
  return request.sftpOnly ? { kind: 'sftp' } : { kind: 'shell' };
}

const STORED: Record<SessionSecret, (api: Api, sessionId: string) => Promise<string | null>> = {
  password: (api, id) => api.getSessionPassword(id),
  passphrase: (api, id) => api.getKeyPassphrase(id),
  jumpPassword: (api, id) => api.getJumpPassword(id),
  jumpPassphrase: (api, id) => api.getJumpKeyPassphrase(id),
};

/**
 * Fills in the secrets a saved session keeps in the credential store where the request has none, and
 * lists those still missing: a saved session's password or jump password that is not stored, and a
 * pass phrase whenever its key file (the target's or the jump host's) is locked. A new connection's
 * empty password is sent as typed.
 */
export async function storedSecrets(api: Api, request: ConnectionRequest, sessionId: string | null) {
  const missing: SessionSecret[] = [];
  const lockedKeys: SessionSecret[] = [];
  const fill = async (kind: SessionSecret) => {
    const stored = sessionId !== null ? await STORED[kind](api, sessionId) : null;
    if (stored) setSecret(request, kind, stored);
    else missing.push(kind);
  };
  const lockedKey = async (kind: SessionSecret, path: string | undefined) => {
    if (!path || !(await api.keyFileNeedsPassphrase(path).catch(() => false))) return false;
    lockedKeys.push(kind);
    return true;
  };
  const jump = request.jumpHost;
  if (request.authType === 'password' && !request.password && sessionId !== null) await fill('password');
  if (request.authType === 'key' && (await lockedKey('passphrase', request.privateKeyPath)) && !request.passphrase) await fill('passphrase');
  if (jump?.authType === 'password' && !jump.password && sessionId !== null) await fill('jumpPassword');
  if (jump?.authType === 'key' && (await lockedKey('jumpPassphrase', jump.privateKeyPath)) && !jump.passphrase) await fill('jumpPassphrase');
  return { missing, lockedKeys };
}

interface Hooks {
  /** A connected tab: its terminal, or none (SFTP only, or `terminalRefused` by the server). */
  addTab: (id: string, name: string, terminal: TabTerminal, origin?: TabOrigin) => void;
  refreshSessions: () => Promise<void>;
  onConnected: () => void;
  showError: (text: string) => void;
  alive: () => boolean;
  /** A tab now belongs to a saved session (connected from it, or saved when connecting). */
  onSessionConnected?: (tabId: string, session: SavedSession) => void;
}

interface Attempt {
  id?: string;
  cancelled: boolean;
}

/**
 * Gives up on an attempt: a connect not yet asked for is never asked, one under way is the backend's
 * to end (it stops the connect, "连接已取消", or closes what it opened), and whatever it answers later
 * is dropped by the attempt's owner. The id is disconnected only here, never again later: by then it
 * may name the next connection.
 */
function stopAttempt(api: Api, attempt: Attempt) {
  attempt.cancelled = true;
  if (attempt.id !== undefined) void api.disconnect(attempt.id).catch(() => undefined);
}

export function useConnectFlow(api: Api, { addTab, refreshSessions, onConnected, showError, alive, onSessionConnected }: Hooks) {
  const [editing, setEditing] = useState<SavedSession | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [connectError, setConnectError] = useState('');
  const [connectingSessions, setConnectingSessions] = useState<string[]>([]);
  const { prompt, ask, answer } = usePrompt();
  // Every connect asks about host keys the files do not vouch for, the jump host's first.
  const { hostKeyPrompt, answerHostKey } = useHostKeyPrompts(api, showError);
  // The dialog's one attempt at a time, so that its submit can never open a second connection and
  // its cancel can stop the one that runs.
  const dialogAttempt = useRef<Attempt | null>(null);
  // The one-click connects under way, by saved session: a second click starts nothing, and each can be
  // cancelled from the sidebar.
  const sessionsUnderway = useRef(new Map<string, Attempt>());

  const doConnect = useCallback(
    async (typed: ConnectionRequest, name: string, saveOption: SaveOption, group: string) => {
      if (dialogAttempt.current) return;
      const attempt: Attempt = { cancelled: false };
      dialogAttempt.current = attempt;
      setConnecting(true);
      setConnectError('');
      const request: ConnectionRequest = { ...typed, jumpHost: typed.jumpHost && { ...typed.jumpHost } };
      if (!request.jumpHost) delete request.jumpHost;
      let connected: Connected | null = null;
      try {
        // Editing a saved session, an empty field means the stored secret; one that is not stored
        // is asked for.
        const { missing, lockedKeys } = await storedSecrets(api, request, editing ? editing.id : null);
        connected = await connectAsking(api, request, name, {
          ask,
          missing,
          canRemember: false,
          retry: false,
          lockedKeys,
          started: (id) => {
            attempt.id = id;
          },
          cancelled: () => attempt.cancelled,
        });
        // A connect that was cancelled is the backend's to end: the cancel's disconnect, sent after
        // the connect, either stopped it or closes what it opened.
        if (!connected || !alive() || attempt.cancelled) return;
        const saved = saveOption !== 'none' ? sessionToSave(request, name, saveOption, group, editing, Date.now()) : null;
        addTab(connected.id, name, tabTerminal(request, connected), { request, sessionId: saved ? saved.id : (editing?.id ?? null) });
        onConnected();
        if (saved) {
          await api.saveSession(saved);
          await refreshSessions();
          if (alive()) onSessionConnected?.(connected.id, saved);
        }
      } catch (err) {
        if (!alive() || attempt.cancelled) return;
        console.error('[App] 连接失败：', err);
        setConnectError(errorText(err));
      } finally {
        if (dialogAttempt.current === attempt) dialogAttempt.current = null;
        if (alive() && !attempt.cancelled) setConnecting(false);
      }
    },
    [api, editing, addTab, refreshSessions, onConnected, alive, ask, onSessionConnected],
  );

  /**
   * Stops the dialog's connect: the backend gives up on it ("连接已取消") or closes what it opened, and
   * whatever it answers later is dropped. Before the connect is asked for, it is simply never asked.
   */
  const cancelConnect = useCallback(() => {
    const attempt = dialogAttempt.current;
    if (!attempt) return;
    dialogAttempt.current = null;
    stopAttempt(api, attempt);
    setConnecting(false);
  }, [api]);

  const connectFromSession = useCallback(
    async (session: SavedSession) => {
      // A second click on a session that is connecting starts nothing.
      if (sessionsUnderway.current.has(session.id)) return;
      const attempt: Attempt = { cancelled: false };
      sessionsUnderway.current.set(session.id, attempt);
      setConnectingSessions([...sessionsUnderway.current.keys()]);
      // Once connected, or ended, there is nothing left to cancel; a cancelled attempt has already made
      // way for the next click's.
      const settled = () => {
        if (sessionsUnderway.current.get(session.id) !== attempt) return;
        sessionsUnderway.current.delete(session.id);
        if (alive()) setConnectingSessions([...sessionsUnderway.current.keys()]);
      };
      setConnectError('');
      try {
        const request: ConnectionRequest = {
          host: session.host,
          port: session.port,
          username: session.username,
          authType: session.authType,
        };
        if (session.privateKeyPath !== undefined) request.privateKeyPath = session.privateKeyPath;
        if (session.certificatePath !== undefined) request.certificatePath = session.certificatePath;
        if (session.jumpHost) request.jumpHost = { ...session.jumpHost };
        if (session.sftpOnly) request.sftpOnly = true;
        const { missing, lockedKeys } = await storedSecrets(api, request, session.id);
        const connected = await connectAsking(api, request, session.name, {
          ask,
          missing,
          canRemember: true,
          retry: true,
          lockedKeys,
          started: (id) => {
            attempt.id = id;
          },
          cancelled: () => !alive() || attempt.cancelled,
        });
        if (!connected || !alive() || attempt.cancelled) return;
        settled();
        addTab(connected.id, session.name, tabTerminal(request, connected), { request, sessionId: session.id });
        onSessionConnected?.(connected.id, session);
        const remembered = [...connected.answers].filter(([, a]) => a.remember);
        try {
          for (const [kind, a] of remembered) await api.rememberSessionSecret(session.id, kind, a.secret);
        } catch (err) {
          console.error('[App] 记住密码失败：', err);
          if (alive()) showError(`记住密码失败：${errorText(err)}`);
        }
        if (remembered.length > 0) await refreshSessions();
      } catch (err) {
        if (!alive() || attempt.cancelled) return;
        console.error('[App] 从会话连接失败：', err);
        setConnectError(errorText(err));
      } finally {
        settled();
      }
    },
    [api, addTab, refreshSessions, showError, alive, ask, onSessionConnected],
  );

  /**
   * Stops a saved session's one-click connect, as the dialog's cancel stops the dialog's; the keyboard
   * goes back to the active terminal (the cancel button it was pressed on is gone).
   */
  const cancelSessionConnect = useCallback(
    (sessionId: string) => {
      const attempt = sessionsUnderway.current.get(sessionId);
      if (!attempt) return;
      sessionsUnderway.current.delete(sessionId);
      stopAttempt(api, attempt);
      setConnectingSessions([...sessionsUnderway.current.keys()]);
      focusActiveTerminal();
    },
    [api],
  );

  /**
   * Opens a tab's ended connection again under the tab's id, with the stored secrets of its saved
   * session or asking for them. Null when a prompt was cancelled; a failure is thrown.
   */
  const reconnectTab = useCallback(
    async (tabId: string, name: string, origin: TabOrigin): Promise<Connected | null> => {
      const request: ConnectionRequest = { ...origin.request, id: tabId, replaces: true };
      if (origin.request.jumpHost) request.jumpHost = { ...origin.request.jumpHost };
      const { missing, lockedKeys } = await storedSecrets(api, request, origin.sessionId);
      // A tab of no saved session kept no password: it is asked for again.
      if (origin.sessionId === null) {
        if (request.authType === 'password') missing.unshift('password');
        if (request.jumpHost?.authType === 'password') missing.unshift('jumpPassword');
      }
      return connectAsking(api, request, name, { ask, missing, canRemember: false, retry: true, lockedKeys, cancelled: () => !alive() });
    },
    [api, ask, alive],
  );

  const openCreate = useCallback(() => {
    setEditing(null);
    setConnectError('');
  }, []);
  const openEdit = useCallback((session: SavedSession) => {
    setEditing(session);
    setConnectError('');
  }, []);

  return {
    editing,
    connecting,
    connectError,
    connectingSessions,
    prompt,
    answerPrompt: answer,
    hostKeyPrompt,
    answerHostKey,
    doConnect,
    cancelConnect,
    connectFromSession,
    cancelSessionConnect,
    reconnectTab,
    openCreate,
    openEdit,
  };
}
