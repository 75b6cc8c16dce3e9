import { useCallback, useState } from 'react';
import type { Api, SavedSession } from '../bridge/api';
import { errorText } from './errorText';

export function importNotice(imported: number, skipped: number): string {
  if (imported === 0) return '未发现可导入的会话（请检查 ~/.ssh/config）';
  return `已从 ~/.ssh/config 导入 ${imported} 个会话${skipped ? `，跳过 ${skipped} 个` : ''}`;
}

// The store's answer when its file holds no list; the file's path follows.
const DAMAGED_FILE = '会话文件已损坏: ';

/** The path named by a damaged-file error, or null for any other failure. */
export function damagedFilePath(error: string): string | null {
  return error.startsWith(DAMAGED_FILE) ? error.slice(DAMAGED_FILE.length) : null;
}

/** The saved sessions as the store last returned them, and the path of a file it could not read. */
export function useSessions(api: Api, showError: (text: string) => void, alive: () => boolean) {
  const [sessions, setSessions] = useState<SavedSession[]>([]);
  const [damagedFile, setDamagedFile] = useState<string | null>(null);

  const refreshSessions = useCallback(async () => {
    try {
      const list = await api.listSessions();
      if (!alive()) return;
      setSessions(list);
      setDamagedFile(null);
    } catch (err) {
      if (!alive()) return;
      console.error('[App] 加载会话列表失败：', err);
      // A damaged file gets a banner that stays until the user decides; the notice would go in 4 s.
      const path = damagedFilePath(errorText(err));
      if (path !== null) setDamagedFile(path);
      else showError(`加载会话列表失败：${errorText(err)}`);
    }
  }, [api, showError, alive]);

  const startNewList = useCallback(
    async (showNotice: (text: string, type?: 'info' | 'error') => void) => {
      try {
        const kept = await api.startNewSessionList();
        await refreshSessions();
        if (alive() && kept) showNotice(`已另起新的会话列表，旧文件保留为 ${kept}`, 'info');
      } catch (err) {
        if (!alive()) return;
        console.error('[App] 另起会话列表失败：', err);
        showError(`另起会话列表失败：${errorText(err)}`);
      }
    },
    [api, refreshSessions, showError, alive],
  );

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

  return { sessions, damagedFile, refreshSessions, removeSession, importOpenSSH, startNewList };
}
