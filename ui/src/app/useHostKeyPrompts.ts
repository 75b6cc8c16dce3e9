import { useCallback, useEffect, useState } from 'react';
import type { Api, HostKeyAnswer, HostKeyPrompt } from '../bridge/api';

/**
 * The host-key questions of the connects under way, the oldest shown first. A question leaves when it
 * is answered, or when the backend says it is over (its connect was cancelled or ran out of time).
 */
export function useHostKeyPrompts(api: Api, showError: (text: string) => void) {
  const [queue, setQueue] = useState<HostKeyPrompt[]>([]);
  useEffect(() => {
    const offPrompt = api.onHostKeyPrompt((p) => setQueue((q) => [...q.filter((x) => x.id !== p.id), p]));
    const offClosed = api.onHostKeyPromptClosed((c) => setQueue((q) => q.filter((x) => x.id !== c.id)));
    return () => {
      offPrompt();
      offClosed();
    };
  }, [api]);

  const answer = useCallback(
    (id: string, what: HostKeyAnswer) => {
      setQueue((q) => q.filter((x) => x.id !== id));
      // A question that ended meanwhile answers with an error; its connect has already said why.
      api.answerHostKey(id, what).catch((err: unknown) => {
        console.error('[App] 回答主机密钥确认失败：', err);
        if (what === 'replace') showError(`替换主机密钥失败：${String(err)}`);
      });
    },
    [api, showError],
  );

  return { hostKeyPrompt: queue[0] ?? null, answerHostKey: answer };
}
