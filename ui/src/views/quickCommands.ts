import type { QuickCommand } from '../bridge/api';

/** What running a quick command types: its text, ending with exactly the line feed it needs. */
export { withLineFeed } from '../bridge/lineEnd';

/** "分组：a、b" for the distinct non-empty groups in the order first met; "" when there is none. */
export function groupLine(commands: QuickCommand[]): string {
  const groups: string[] = [];
  for (const c of commands) if (c.group && !groups.includes(c.group)) groups.push(c.group);
  return groups.length ? `分组：${groups.join('、')}` : '';
}

export interface QuickCommandForm {
  name: string;
  command: string;
  group: string;
}

export const EMPTY_QUICK_FORM: QuickCommandForm = { name: '', command: '', group: '' };

/**
 * The record to save for a form, or the message of the first failed check. The name and group are
 * trimmed (a group of blanks is no group); the command is kept exactly as typed.
 */
export function quickCommandToSave(form: QuickCommandForm, editing: QuickCommand | null): { error: string } | { command: Omit<QuickCommand, 'id'> & { id?: string } } {
  if (!form.name.trim()) return { error: '名称不能为空' };
  if (!form.command.trim()) return { error: '命令不能为空' };
  const command: Omit<QuickCommand, 'id'> & { id?: string } = { name: form.name.trim(), command: form.command };
  if (editing) command.id = editing.id;
  if (form.group.trim()) command.group = form.group.trim();
  return { command };
}
