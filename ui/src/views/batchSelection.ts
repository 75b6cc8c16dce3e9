import type { BatchResult } from '../bridge/api';

export interface BatchConnection {
  id: string;
  name: string;
}

/** A check box pressed: the id joins the end of the selection, or leaves it. */
export function toggleSelected(selected: string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
}

/** Everything is selected when the counts match (so with no connections too). */
export function allSelected(selected: string[], connections: BatchConnection[]): boolean {
  return selected.length === connections.length;
}

export function selectAllLabel(selected: string[], connections: BatchConnection[]): string {
  return allSelected(selected, connections) ? '取消全选' : '全选';
}

/** The select-all button: clears a full selection, otherwise selects every connection in list order. */
export function pressSelectAll(selected: string[], connections: BatchConnection[]): string[] {
  return allSelected(selected, connections) ? [] : connections.map((c) => c.id);
}

/** The first reason a send cannot go out, or "". */
export function checkBatch(command: string, selected: string[]): string {
  if (!command.trim()) return '命令不能为空';
  if (selected.length === 0) return '请至少选择一个连接';
  return '';
}

export function resultsHeading(results: BatchResult[]): string {
  return `执行结果（${results.filter((r) => r.success).length}/${results.length} 成功）`;
}

/**
 * A result's name: the connection's name in the dialog's list, which is its tab's (namesakes as
 * "name (2)"), or the bridge's name for a connection the list no longer has.
 */
export function resultName(result: BatchResult, connections: BatchConnection[]): string {
  return connections.find((c) => c.id === result.connId)?.name ?? result.connName;
}
