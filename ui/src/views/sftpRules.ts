// The SFTP panel's text and path rules, free of React so they can be tested as tables.
import type { TransferProgress } from '../bridge/types';

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** Size text: bytes below 1 KB, then KB and MB with one decimal, GB with two (rounded). */
export function sizeText(n: number): string {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(1)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local date and time as YYYY-MM-DD HH:mm; "—" when there is no time. */
export function timeText(mtime: number | null | undefined | ''): string {
  if (!mtime) return '—';
  const d = new Date(mtime);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The text after the last "/" or "\" of a local path. */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The parent of a remote path; "/" at the top and for a name without any "/". */
export function parentPath(path: string): string {
  const p = path.replace(/\/+$/, '');
  const at = p.lastIndexOf('/');
  if (at <= 0) return '/';
  return p.slice(0, at) || '/';
}

/** A transfer's percentage: whole, at most 100; 0 while the size is not known; 100 once done. */
export function progressPercent(p: Pick<TransferProgress, 'current' | 'total'> & { phase?: string }): number {
  if (p.phase === 'done') return 100;
  if (!(p.total > 0)) return 0;
  return Math.min(100, Math.round((p.current / p.total) * 100));
}

export const isFinalPhase = (phase: string) => phase === 'done' || phase === 'error';

/** The progress line: the path, " · " and the state of the transfer; one the user stopped "已取消". */
export function progressText(p: TransferProgress & { cancelled?: boolean }): string {
  let state: string;
  if (p.phase === 'error' && p.cancelled) state = '已取消';
  else if (p.phase === 'done') state = '完成';
  else if (p.phase === 'error') state = '失败';
  else if (p.total > 0) state = `${progressPercent(p)}%`;
  else state = '处理中…';
  return `${p.path} · ${state}`;
}

/** The delete question; a folder's says that its contents go with it. */
export function deleteQuestion(name: string, isDirectory: boolean): string {
  return `确认删除「${name}」？${isDirectory ? '（目录及内容将被删除）' : ''}`;
}
