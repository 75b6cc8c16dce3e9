// Texts of the update dialog: sizes, speeds, the percentage and the release date.
import type { UpdateInfo } from '../bridge/api';

const KB = 1024;
const MB = 1024 * 1024;

function scaled(n: number, unit: string): string {
  if (!Number.isFinite(n) || n < 0) return `0 ${unit}`;
  if (n < KB) return `${n} ${unit}`;
  if (n < MB) return `${(n / KB).toFixed(1)} K${unit}`;
  return `${(n / MB).toFixed(1)} M${unit}`;
}

/** "0 B", "512 B", "1.5 KB", "5120.0 MB": there is no unit above MB. */
export const byteText = (n: number) => scaled(n, 'B');

/** The same rule per second: "0 B/s", "1.2 MB/s". */
export const speedText = (n: number) => scaled(n, 'B/s');

/** A percentage with one decimal, rounded: 42.25 → "42.3%". */
export const percentText = (p: number) => `${(Number.isFinite(p) ? p : 0).toFixed(1)}%`;

/** The bar's width: the percentage held to 0..100. */
export const barWidth = (p: number) => `${Math.min(100, Math.max(0, Number.isFinite(p) ? p : 0))}%`;

/** The sum of the files' sizes (a missing size counts 0), or null when there are no files. */
export function packageSize(files: UpdateInfo['files']): number | null {
  if (!files || files.length === 0) return null;
  return files.reduce((sum, f) => sum + (typeof f.size === 'number' && Number.isFinite(f.size) ? f.size : 0), 0);
}

/** The release date in the zh-CN form (2024/5/1); a text that is no date is shown as it is. */
export function releaseDateText(date: string | number): string {
  const d = new Date(date);
  return Number.isNaN(d.getTime()) ? String(date) : d.toLocaleDateString('zh-CN');
}
