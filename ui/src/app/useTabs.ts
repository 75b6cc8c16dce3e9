import { useCallback, useState } from 'react';

/**
 * What a tab shows: its terminal; the SFTP panel filling it (connected without a terminal); or the
 * server's refusal of the terminal, with the way to the SFTP panel on the same connection.
 */
export type TabTerminal = { kind: 'shell' } | { kind: 'sftp' } | { kind: 'refused'; reason: string };

export interface Tab {
  id: string;
  name: string;
  status: 'connected' | 'connecting' | 'closed' | string;
  terminal: TabTerminal;
}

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

  const addTab = useCallback((id: string, name: string, terminal: TabTerminal = { kind: 'shell' }) => {
    setTabs((ts) => [...ts, { id, name, status: 'connected', terminal }]);
    setActiveTabId(id);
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

  return { tabs, activeTabId, setActiveTabId, addTab, closeTab, setTabStatus, showSftpInTab };
}
