import { useCallback, useState } from 'react';

export interface Tab {
  id: string;
  name: string;
  status: 'connected' | 'connecting' | 'closed' | string;
}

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

  const addTab = useCallback((id: string, name: string) => {
    setTabs((ts) => [...ts, { id, name, status: 'connected' }]);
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

  return { tabs, activeTabId, setActiveTabId, addTab, closeTab, setTabStatus };
}
