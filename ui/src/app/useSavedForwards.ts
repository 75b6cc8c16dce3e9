import { useCallback, useEffect, useState } from 'react';
import type { Api, SavedSession, TunnelRequest } from '../bridge/api';
import { forwardAddress, kindLabel } from '../views/tunnelForm';
import { errorText } from './errorText';

interface Hooks {
  refreshSessions: () => Promise<void>;
  showError: (text: string) => void;
  alive: () => boolean;
}

/**
 * Forwards kept with a saved session: which saved session each tab was opened from, opening the
 * session's forwards once its shell is up, and storing a changed list.
 */
export function useSavedForwards(api: Api, openTabIds: string[], { refreshSessions, showError, alive }: Hooks) {
  const [sessionOfTab, setSessionOfTab] = useState<Record<string, string>>({});

  // A closed tab's id may come back for another connection.
  const openKey = openTabIds.join('\n');
  useEffect(() => {
    const open = new Set(openKey.split('\n'));
    setSessionOfTab((m) => (Object.keys(m).every((id) => open.has(id)) ? m : Object.fromEntries(Object.entries(m).filter(([id]) => open.has(id)))));
  }, [openKey]);

  /** A tab was opened from `session`: its forwards open one after the other; failures become one notice. */
  const onSessionConnected = useCallback(
    async (tabId: string, session: SavedSession) => {
      setSessionOfTab((m) => ({ ...m, [tabId]: session.id }));
      const failures: string[] = [];
      for (const forward of session.forwards ?? []) {
        try {
          await api.createTunnel(tabId, forward);
        } catch (err) {
          failures.push(`${kindLabel(forward.type)} ${forwardAddress(forward)}：${errorText(err)}`);
        }
      }
      if (failures.length && alive()) showError(`自动开启转发失败：${failures.join('；')}`);
    },
    [api, showError, alive],
  );

  const saveForwards = useCallback(
    async (sessionId: string, forwards: TunnelRequest[]) => {
      await api.saveSessionForwards(sessionId, forwards);
      await refreshSessions();
    },
    [api, refreshSessions],
  );

  return { sessionOfTab: (tabId: string | null) => (tabId === null ? undefined : sessionOfTab[tabId]), onSessionConnected, saveForwards };
}
