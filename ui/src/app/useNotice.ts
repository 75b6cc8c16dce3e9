import { useCallback, useEffect, useState } from 'react';

export type NoticeType = 'info' | 'error';
export const NOTICE_MS = 4000;

/** A notice that clears itself 4000 ms after it last changed to a new text. */
export function useNotice() {
  const [notice, setNotice] = useState('');
  const [noticeType, setNoticeType] = useState<NoticeType>('info');

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(''), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const showNotice = useCallback((text: string, type: NoticeType = 'info') => {
    setNotice(text);
    setNoticeType(type);
  }, []);
  const showError = useCallback((text: string) => showNotice(text, 'error'), [showNotice]);
  return { notice, noticeType, showNotice, showError };
}
