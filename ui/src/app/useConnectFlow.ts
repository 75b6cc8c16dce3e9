import { useCallback, useRef, useState } from 'react';
import type { Api, ConnectionRequest, SavedSession, SessionSecret } from '../bridge/api';
import { errorText } from './errorText';
import { connectAsking, type Connected } from './secretPrompt';
import { newSessionId } from './sessionId';
import { usePrompt } from './usePrompt';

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
  // Any secret to keep makes the session one whose secrets are kept: the jump password and the key's
  // pass phrase too, not only the password.
  const keeps = saveOption === 'with-pass' && !!(request.password || request.passphrase || request.jumpHost?.password);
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
  if (group.trim()) session.group = group.trim();
  if (request.authType === 'password' && request.password) session.password = request.password;
  if (request.authType === 'key' && request.passphrase) session.passphrase = request.passphrase;
  if (request.jumpHost) session.jumpHost = request.jumpHost;
  if (editing?.forwards) session.forwards = editing.forwards;
  return session;
}

/**
 * Fills in the secrets a saved session keeps in the credential store where the request has none, and
 * lists those still missing: a saved session's password or jump password that is not stored, and a
 * pass phrase whenever the key file is locked. A new connection's empty password is sent as typed.
 */
export async function storedSecrets(api: Api, request: ConnectionRequest, sessionId: string | null) {
  const missing: SessionSecret[] = [];
  let lockedKey = false;
  if (request.authType === 'password' && !request.password && sessionId !== null) {
    const stored = await api.getSessionPassword(sessionId);
    if (stored) request.password = stored;
    else missing.push('password');
  }
  if (request.authType === 'key' && request.privateKeyPath) {
    lockedKey = await api.keyFileNeedsPassphrase(request.privateKeyPath).catch(() => false);
    if (!request.passphrase && lockedKey) {
      const stored = sessionId !== null ? await api.getKeyPassphrase(sessionId) : null;
      if (stored) request.passphrase = stored;
      else missing.push('passphrase');
    }
  }
  if (request.jumpHost?.authType === 'password' && !request.jumpHost.password && sessionId !== null) {
    const stored = await api.getJumpPassword(sessionId);
    if (stored) request.jumpHost.password = stored;
    else missing.push('jumpPassword');
  }
  return { missing, lockedKey };
}

interface Hooks {
  addTab: (id: string, name: string) => void;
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

export function useConnectFlow(api: Api, { addTab, refreshSessions, onConnected, showError, alive, onSessionConnected }: Hooks) {
  const [editing, setEditing] = useState<SavedSession | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [connectError, setConnectError] = useState('');
  const [connectingSessions, setConnectingSessions] = useState<string[]>([]);
  const { prompt, ask, answer } = usePrompt();
  // The dialog's one attempt at a time, so that its submit can never open a second connection and
  // its cancel can stop the one that runs.
  const dialogAttempt = useRef<Attempt | null>(null);
  const sessionsUnderway = useRef(new Set<string>());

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
        const { missing, lockedKey } = await storedSecrets(api, request, editing ? editing.id : null);
        connected = await connectAsking(api, request, name, {
          ask,
          missing,
          canRemember: false,
          retry: false,
          lockedKey,
          started: (id) => {
            attempt.id = id;
          },
          cancelled: () => attempt.cancelled,
        });
        if (!connected || !alive()) return;
        if (attempt.cancelled) {
          void api.disconnect(connected.id).catch(() => undefined);
          return;
        }
        addTab(connected.id, name);
        onConnected();
        if (saveOption !== 'none') {
          const saved = sessionToSave(request, name, saveOption, group, editing, Date.now());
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

  /** Stops the dialog's connect: the backend gives up on it, and whatever it answers later is dropped. */
  const cancelConnect = useCallback(() => {
    const attempt = dialogAttempt.current;
    if (!attempt) return;
    attempt.cancelled = true;
    dialogAttempt.current = null;
    if (attempt.id !== undefined) void api.disconnect(attempt.id).catch(() => undefined);
    setConnecting(false);
  }, [api]);

  const connectFromSession = useCallback(
    async (session: SavedSession) => {
      // A second click on a session that is connecting starts nothing.
      if (sessionsUnderway.current.has(session.id)) return;
      sessionsUnderway.current.add(session.id);
      setConnectingSessions([...sessionsUnderway.current]);
      setConnectError('');
      try {
        const request: ConnectionRequest = {
          host: session.host,
          port: session.port,
          username: session.username,
          authType: session.authType,
        };
        if (session.privateKeyPath !== undefined) request.privateKeyPath = session.privateKeyPath;
        if (session.jumpHost) request.jumpHost = { ...session.jumpHost };
        const { missing, lockedKey } = await storedSecrets(api, request, session.id);
        const connected = await connectAsking(api, request, session.name, {
          ask,
          missing,
          canRemember: true,
          retry: true,
          lockedKey,
          cancelled: () => !alive(),
        });
        if (!connected || !alive()) return;
        addTab(connected.id, session.name);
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
        if (!alive()) return;
        console.error('[App] 从会话连接失败：', err);
        setConnectError(errorText(err));
      } finally {
        sessionsUnderway.current.delete(session.id);
        if (alive()) setConnectingSessions([...sessionsUnderway.current]);
      }
    },
    [api, addTab, refreshSessions, showError, alive, ask, onSessionConnected],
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
    doConnect,
    cancelConnect,
    connectFromSession,
    openCreate,
    openEdit,
  };
}
