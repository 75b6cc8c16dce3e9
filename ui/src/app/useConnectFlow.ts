import { useCallback, useState } from 'react';
import type { Api, ConnectionRequest, SavedSession } from '../bridge/api';
import { errorText } from './errorText';
import { newSessionId } from './sessionId';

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
  const session: SavedSession = {
    id: editing ? editing.id : newSessionId(),
    name,
    host: request.host,
    port: request.port,
    username: request.username,
    authType: request.authType,
    savePassword: saveOption === 'with-pass' && !!request.password,
    createdAt: editing ? editing.createdAt : now,
    updatedAt: now,
  };
  if (request.privateKeyPath !== undefined) session.privateKeyPath = request.privateKeyPath;
  if (group.trim()) session.group = group.trim();
  if (request.authType === 'password' && request.password) session.password = request.password;
  if (request.jumpHost) session.jumpHost = request.jumpHost;
  if (editing?.forwards) session.forwards = editing.forwards;
  return session;
}

interface Hooks {
  addTab: (id: string, name: string) => void;
  refreshSessions: () => Promise<void>;
  onConnected: () => void;
  alive: () => boolean;
  /** A tab now belongs to a saved session (connected from it, or saved when connecting). */
  onSessionConnected?: (tabId: string, session: SavedSession) => void;
}

export function useConnectFlow(api: Api, { addTab, refreshSessions, onConnected, alive, onSessionConnected }: Hooks) {
  const [editing, setEditing] = useState<SavedSession | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [connectError, setConnectError] = useState('');

  const doConnect = useCallback(
    async (request: ConnectionRequest, name: string, saveOption: SaveOption, group: string) => {
      setConnecting(true);
      setConnectError('');
      try {
        // Editing a saved session, an empty password means the stored one.
        if (editing && request.authType === 'password' && !request.password) {
          const stored = await api.getSessionPassword(editing.id);
          if (stored) request = { ...request, password: stored };
        }
        const { id } = await api.connect(request, name);
        if (!alive()) return;
        addTab(id, name);
        if (saveOption !== 'none') {
          const saved = sessionToSave(request, name, saveOption, group, editing, Date.now());
          await api.saveSession(saved);
          await refreshSessions();
          if (alive()) onSessionConnected?.(id, saved);
        }
        if (alive()) onConnected();
      } catch (err) {
        if (!alive()) return;
        console.error('[App] 连接失败：', err);
        setConnectError(errorText(err));
      } finally {
        if (alive()) setConnecting(false);
      }
    },
    [api, editing, addTab, refreshSessions, onConnected, alive, onSessionConnected],
  );

  const connectFromSession = useCallback(
    async (session: SavedSession) => {
      setConnecting(true);
      setConnectError('');
      try {
        const request: ConnectionRequest = {
          host: session.host,
          port: session.port,
          username: session.username,
          authType: session.authType,
        };
        if (session.authType === 'password') {
          const password = await api.getSessionPassword(session.id);
          if (password) request.password = password;
        }
        if (session.privateKeyPath !== undefined) request.privateKeyPath = session.privateKeyPath;
        if (session.jumpHost) {
          request.jumpHost = { ...session.jumpHost };
          if (request.jumpHost.authType === 'password') request.jumpHost.password = (await api.getJumpPassword(session.id)) ?? '';
        }
        const { id } = await api.connect(request, session.name);
        if (alive()) {
          addTab(id, session.name);
          onSessionConnected?.(id, session);
        }
      } catch (err) {
        if (!alive()) return;
        console.error('[App] 从会话连接失败：', err);
        setConnectError(errorText(err));
      } finally {
        if (alive()) setConnecting(false);
      }
    },
    [api, addTab, alive, onSessionConnected],
  );

  const openCreate = useCallback(() => {
    setEditing(null);
    setConnectError('');
  }, []);
  const openEdit = useCallback((session: SavedSession) => {
    setEditing(session);
    setConnectError('');
  }, []);

  return { editing, connecting, connectError, doConnect, connectFromSession, openCreate, openEdit };
}
