import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { joinRemote, type Api, type SftpEntry, type TransferProgress } from '../bridge/api';
import { baseName, deleteQuestion, isFinalPhase, parentPath } from '../views/sftpRules';
import { errorText } from './errorText';

/** The error of a transfer that ended because it was cancelled. */
const isCancelled = (err: unknown) => String(err instanceof Error ? err.message : err).includes('传输已取消');

/** The open name prompt: its title, placeholder, initial text and what runs with the name. */
export interface NamePrompt {
  title: string;
  placeholder: string;
  initial: string;
  action: (name: string) => Promise<unknown>;
}

/** The open delete question: its text and what its answer does. */
export interface DeleteQuestion {
  text: string;
  answer: (yes: boolean) => void;
}

/** The shown progress, and whether it ended because the user cancelled it. */
export type ShownProgress = TransferProgress & { cancelled?: boolean };

const PROMPT_FOCUS_DELAY_MS = 30;

/**
 * The state of one connection's SFTP panel and its actions. Everything it starts may still answer
 * after the panel has gone: such answers are dropped.
 */
export function useSftpPanel(api: Api, connId: string) {
  const [cwd, setCwd] = useState('/');
  const [entries, setEntries] = useState<SftpEntry[]>([]);
  const [listings, setListings] = useState(0);
  const [error, setError] = useState('');
  // Whether `entries` is the listing of `cwd`: after a failed listing an empty list says nothing.
  const [listed, setListed] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [progress, setProgress] = useState<ShownProgress | null>(null);
  const [question, setQuestion] = useState<DeleteQuestion | null>(null);
  // Transfers the user asked to stop: their end is a cancel, not a failure.
  const cancelAsked = useRef(new Set<string>());
  // Operations under way. Counted rather than flagged: a download started by a double click while
  // an upload runs must not re-enable the toolbar when it ends first.
  const [operations, setOperations] = useState(0);
  const [prompt, setPrompt] = useState<NamePrompt | null>(null);
  const [promptText, setPromptText] = useState('');
  const promptInput = useRef<HTMLInputElement | null>(null);

  const alive = useRef(true);
  const cwdRef = useRef(cwd);
  cwdRef.current = cwd;
  const downloading = useRef(new Set<string>());
  const focusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimeout(focusTimer.current);
    };
  }, []);

  // Listings asked for so far: a folder the user opened before the home folder was known wins.
  const listRequests = useRef(0);
  const list = useCallback(
    async (dir: string) => {
      listRequests.current += 1;
      setListings((n) => n + 1);
      setError('');
      try {
        const listed = await api.sftpList(connId, dir);
        if (!alive.current) return false;
        setEntries(listed);
        setListed(true);
        setCwd(dir);
        setSelected(null);
        return true;
      } catch (err) {
        if (!alive.current) return false;
        console.error('[SftpPanel] 加载目录失败：', err);
        setError(errorText(err));
        setListed(false);
        return false;
      } finally {
        if (alive.current) setListings((n) => n - 1);
      }
    },
    [api, connId],
  );

  // The panel opens in the user's home folder on the server; "/" when the server names none or it
  // cannot be listed.
  useEffect(() => {
    const before = listRequests.current;
    void (async () => {
      const home = await api.sftpHome(connId).catch(() => '/');
      if (!alive.current || listRequests.current !== before) return;
      if (home !== '/' && home !== '') {
        if ((await list(home)) || !alive.current || listRequests.current !== before + 1) return;
      }
      await list('/');
    })();
  }, [api, connId, list]);

  useEffect(
    () =>
      api.onTransferProgress((p) => {
        if (p.connId !== connId) return;
        const cancelled = p.phase === 'error' && !!p.transferId && cancelAsked.current.has(p.transferId);
        setProgress(cancelled ? { ...p, cancelled } : p);
      }),
    [api, connId],
  );

  /**
   * Busy on and the error cleared; on failure the console text and the error line; busy off at the
   * end. Whether `run` succeeded.
   */
  const guarded = useCallback(async (consoleText: string, run: () => Promise<void>) => {
    setOperations((n) => n + 1);
    setError('');
    const cancelsBefore = cancelAsked.current.size;
    try {
      await run();
      return true;
    } catch (err) {
      // A transfer the user stopped ends as asked: the progress line says so, it is no error.
      if (cancelAsked.current.size > cancelsBefore && isCancelled(err)) return false;
      if (alive.current) {
        console.error(consoleText, err);
        setError(errorText(err));
      }
      return false;
    } finally {
      if (alive.current) setOperations((n) => n - 1);
    }
  }, []);

  /** Asks a picker for a path; its failure is shown as "{label}：" and the error text. */
  const pick = useCallback(async (picker: () => Promise<string | null>, label: string) => {
    try {
      return (await picker()) || '';
    } catch (err) {
      if (alive.current) {
        console.error(`[SftpPanel] ${label}：`, err);
        setError(`${label}：${errorText(err)}`);
      }
      return '';
    }
  }, []);

  const uploadFile = useCallback(async () => {
    const local = await pick(() => api.selectLocalFile(), '选择文件失败');
    if (!local || !alive.current) return;
    const dir = cwdRef.current;
    await guarded('[SftpPanel] 上传文件失败：', async () => {
      await api.sftpUpload(connId, local, joinRemote(dir, baseName(local)));
      await list(dir);
    });
  }, [api, connId, guarded, list, pick]);

  const uploadFolder = useCallback(async () => {
    const local = await pick(() => api.selectLocalDir(), '选择文件夹失败');
    if (!local || !alive.current) return;
    const dir = cwdRef.current;
    await guarded('[SftpPanel] 上传文件夹失败：', async () => {
      await api.sftpUploadDir(connId, local, joinRemote(dir, baseName(local)));
      await list(dir);
    });
  }, [api, connId, guarded, list, pick]);

  /** Files and folders dropped from the desktop go into the current directory, one after the other. */
  const uploadDropped = useCallback(
    async () => {
      const dropped = await api.takeDroppedFiles().catch(() => []);
      if (dropped.length === 0 || !alive.current) return;
      const dir = cwdRef.current;
      for (const f of dropped) {
        const target = joinRemote(dir, baseName(f.path));
        const uploaded = await guarded(
          f.isDirectory ? '[SftpPanel] 上传文件夹失败：' : '[SftpPanel] 上传文件失败：',
          async () => void (await (f.isDirectory
            ? api.sftpUploadDir(connId, f.path, target)
            : api.sftpUpload(connId, f.path, target))),
        );
        if (!uploaded || !alive.current) return;
      }
      await list(dir);
    },
    [api, connId, guarded, list],
  );

  const download = useCallback(
    async (entry: SftpEntry) => {
      // A second request for a download under way would only race the first onto the same target.
      if (downloading.current.has(entry.path)) return;
      downloading.current.add(entry.path);
      try {
        await guarded('[SftpPanel] 下载失败：', async () => {
          if (entry.isDirectory) {
            const local = await api.selectLocalDir();
            if (!local || !alive.current) return;
            await api.sftpDownloadDir(connId, entry.path, joinRemote(local, entry.name));
          } else {
            const local = await api.selectSavePath(entry.name);
            if (!local || !alive.current) return;
            await api.sftpDownload(connId, entry.path, local);
          }
        });
      } finally {
        downloading.current.delete(entry.path);
      }
    },
    [api, connId, guarded],
  );

  const openPrompt = useCallback((p: NamePrompt) => {
    setPrompt(p);
    setPromptText(p.initial);
    clearTimeout(focusTimer.current);
    focusTimer.current = setTimeout(() => promptInput.current?.focus(), PROMPT_FOCUS_DELAY_MS);
  }, []);

  const newFolder = useCallback(
    () =>
      openPrompt({
        title: '新建文件夹',
        placeholder: '文件夹名称',
        initial: '',
        action: (name) => {
          const dir = cwdRef.current;
          return guarded('[SftpPanel] 新建文件夹失败：', async () => {
            await api.sftpMkdir(connId, joinRemote(dir, name));
            await list(dir);
          });
        },
      }),
    [api, connId, guarded, list, openPrompt],
  );

  const rename = useCallback(
    (entry: SftpEntry) =>
      openPrompt({
        title: '重命名',
        placeholder: '新名称',
        initial: entry.name,
        action: (name) =>
          guarded('[SftpPanel] 重命名失败：', async () => {
            await api.sftpRename(connId, entry.path, joinRemote(parentPath(entry.path), name));
            await list(cwdRef.current);
          }),
      }),
    [api, connId, guarded, list, openPrompt],
  );

  // The question is the panel's own small dialog, in the page's look and language.
  const confirm = useCallback(
    (text: string) =>
      new Promise<boolean>((resolve) =>
        setQuestion({
          text,
          answer: (yes) => {
            setQuestion(null);
            resolve(yes);
          },
        }),
      ),
    [],
  );

  const remove = useCallback(
    async (entry: SftpEntry) => {
      if (!(await confirm(deleteQuestion(entry.name, entry.isDirectory))) || !alive.current) return;
      await guarded('[SftpPanel] 删除失败：', async () => {
        await api.sftpDelete(connId, entry.path, entry.isDirectory);
        await list(cwdRef.current);
      });
    },
    [api, connId, confirm, guarded, list],
  );

  const confirmPrompt = useCallback(() => {
    const name = promptText.trim();
    const p = prompt;
    setPrompt(null);
    if (p && name) void p.action(name);
  }, [prompt, promptText]);

  const cancelTransfer = useCallback(() => {
    if (!progress?.transferId || isFinalPhase(progress.phase)) return;
    cancelAsked.current.add(progress.transferId);
    void api.sftpCancelTransfer(connId, progress.transferId).catch(() => undefined);
  }, [api, connId, progress]);

  const selectedEntry = useMemo(() => entries.find((e) => e.path === selected), [entries, selected]);

  return {
    cwd,
    setCwd,
    entries,
    loading: listings > 0,
    listed,
    error,
    selected,
    selectedEntry,
    select: setSelected,
    progress,
    busy: operations > 0,
    prompt,
    question,
    promptText,
    setPromptText,
    promptInput,
    list,
    refresh: () => void list(cwdRef.current),
    up: () => void list(parentPath(cwdRef.current)),
    open: (entry: SftpEntry) => void (entry.isDirectory ? list(entry.path) : download(entry)),
    uploadFile: () => void uploadFile(),
    uploadFolder: () => void uploadFolder(),
    uploadDropped: () => void uploadDropped(),
    download: () => void (selectedEntry && download(selectedEntry)),
    newFolder,
    rename: () => selectedEntry && rename(selectedEntry),
    remove: () => void (selectedEntry && remove(selectedEntry)),
    confirmPrompt,
    cancelPrompt: () => setPrompt(null),
    cancelTransfer,
  };
}

export type SftpPanelState = ReturnType<typeof useSftpPanel>;
