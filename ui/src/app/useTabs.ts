import { useCallback, useState } from 'react';
import type { ConnectionRequest } from '../bridge/api';

/**
 * What a tab shows: its terminal; the SFTP panel filling it (connected without a terminal); or the
 * server's refusal of the terminal, with the way to the SFTP panel on the same connection.
 */
export type TabTerminal = { kind: 'shell' } | { kind: 'sftp' } | { kind: 'refused'; reason: string };

/** Where a tab's connection came from, to open it again: the request without its secrets. */
export interface TabOrigin {
  request: ConnectionRequest;
  /** The saved session it was opened from or saved as, whose stored secrets a reconnect uses. */
  sessionId: string | null;
}

export interface Tab {
  id: string;
  name: string;
  status: 'connected' | 'connecting' | 'closed' | string;
  terminal: TabTerminal;
  /** How the connection ended: the error that ended its output ('' without text); absent while up or closed by the server. */
  lost?: string;
  /** The account and server, user@host:port. */
  target?: string;
  origin?: TabOrigin;
  /** How often the tab has been reconnected: its terminal refits and reports its size each time. */
  reconnects?: number;
}

/** A request with every secret left out: what a tab keeps to reconnect (secrets come from the store or a prompt). */
export function withoutSecrets(request: ConnectionRequest): ConnectionRequest {
  const { password: _p, passphrase: _q, ...rest } = request;
  const kept: ConnectionRequest = { ...rest };
  if (request.jumpHost) {
    const { password: _jp, passphrase: _jq, ...jump } = request.jumpHost;
    kept.jumpHost = { ...jump };
  }
  delete kept.id;
  return kept;
}

export const targetOf = (r: ConnectionRequest) => `${r.username}@${r.host}:${r.port}`;

/** Whether the tab's connection has a terminal to type into. */
export const hasShell = (tab: Tab) => tab.terminal.kind === 'shell';

/** The tab after the active one, wrapping to the first; the first when none is active. */
export function nextTabId(tabs: Tab[], activeTabId: string | null): string | null {
  if (tabs.length === 0) return null;
  const at = tabs.findIndex((t) => t.id === activeTabId);
  if (at < 0) return tabs[0].id;
  return tabs[(at + 1) % tabs.length].id;
}

export function useTabs(disconnect: (id: string) => void) {
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [activeTabId, setActiveTabId] = useState<string | null>(null);

  const addTab = useCallback((id: string, name: string, terminal: TabTerminal = { kind: 'shell' }, origin?: TabOrigin) => {
    const tab: Tab = { id, name, status: 'connected', terminal };
    if (origin) {
      tab.origin = { request: withoutSecrets(origin.request), sessionId: origin.sessionId };
      tab.target = targetOf(origin.request);
    }
    setTabs((ts) => [...ts, tab]);
    setActiveTabId(id);
  }, []);

  /** The tab's connection ended: closed by the server (no error) or lost (the error that ended it). */
  const setTabEnded = useCallback((id: string, error?: string) => {
    setTabs((ts) =>
      ts.map((t) => {
        if (t.id !== id || (t.status === 'closed' && (error === undefined || t.lost !== undefined))) return t;
        const ended: Tab = { ...t, status: 'closed' };
        if (error !== undefined) ended.lost = error;
        return ended;
      }),
    );
  }, []);

  /** The tab's connection is open again under the same id. */
  const setTabReconnected = useCallback((id: string, terminal: TabTerminal) => {
    setTabs((ts) =>
      ts.map((t) => {
        if (t.id !== id) return t;
        const { lost: _gone, ...rest } = t;
        return { ...rest, status: 'connected', terminal, reconnects: (t.reconnects ?? 0) + 1 };
      }),
    );
  }, []);

  const closeTab = useCallback(
    (id: string) => {
      disconnect(id);
      setTabs((ts) => ts.filter((t) => t.id !== id));
      setActiveTabId((active) => (active === id ? null : active));
    },
    [disconnect],
  );

  const setTabStatus = useCallback((id: string, status: Tab['status']) => {
    setTabs((ts) => (ts.some((t) => t.id === id && t.status !== status) ? ts.map((t) => (t.id === id ? { ...t, status } : t)) : ts));
  }, []);

  /** A tab whose terminal was refused shows the SFTP panel of its connection instead. */
  const showSftpInTab = useCallback((id: string) => {
    setTabs((ts) => ts.map((t) => (t.id === id && t.terminal.kind === 'refused' ? { ...t, terminal: { kind: 'sftp' } } : t)));
  }, []);

  return { tabs, activeTabId, setActiveTabId, addTab, closeTab, setTabStatus, setTabEnded, setTabReconnected, showSftpInTab };
}
