import { useCallback, useState } from 'react';
import type { Api, SavedSession } from '../bridge/api';
import { errorText } from './errorText';

export function importNotice(imported: number, skipped: number): string {
  if (imported === 0) return '未发现可导入的会话（请检查 ~/.ssh/config）';
  return `已从 ~/.ssh/config 导入 ${imported} 个会话${skipped ? `，跳过 ${skipped} 个` : ''}`;
}

/** The saved sessions as the store last returned them. */
export function useSessions(api: Api, showError: (text: string) => void, alive: () => boolean) {
  const [sessions, setSessions] = useState<SavedSession[]>([]);

  const refreshSessions = useCallback(async () => {
    try {
      const list = await api.listSessions();
      if (alive()) setSessions(list);
    } catch (err) {
      if (!alive()) return;
      console.error('[App] 加载会话列表失败：', err);
      showError(`加载会话列表失败：${errorText(err)}`);
    }
  }, [api, showError, alive]);

  const removeSession = useCallback(
    async (id: string) => {
      try {
        await api.deleteSession(id);
        await refreshSessions();
      } catch (err) {
        if (!alive()) return;
        console.error('[App] 删除会话失败：', err);
        showError(`删除会话失败：${errorText(err)}`);
      }
    },
    [api, refreshSessions, showError, alive],
  );

  const importOpenSSH = useCallback(
    async (showNotice: (text: string, type?: 'info' | 'error') => void) => {
      try {
        const result = await api.importOpenSSHConfig();
        await refreshSessions();
        if (alive()) showNotice(importNotice(result.imported, result.skipped), 'info');
      } catch (err) {
        if (!alive()) return;
        console.error('[App] 导入 OpenSSH 配置失败：', err);
        showError(`导入失败：${errorText(err)}`);
      }
    },
    [api, refreshSessions, showError, alive],
  );

  return { sessions, refreshSessions, removeSession, importOpenSSH };
}
