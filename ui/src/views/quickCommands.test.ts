import { describe, expect, it } from 'vitest';
import { groupLine, quickCommandToSave, withLineFeed } from './quickCommands';

describe('running a quick command', () => {
  it.each([
    ['ls', 'ls\n'],
    ['ls\n', 'ls\n'],
    ['ls\r', 'ls\r\n'],
    ['ls\n\n', 'ls\n\n'],
    ['echo a\necho b', 'echo a\necho b\n'],
    ['  uptime  ', '  uptime  \n'],
  ])('%j is typed as %j', (command, typed) => {
    expect(withLineFeed(command)).toBe(typed);
  });
});

describe('the group line', () => {
  it.each([
    [[], ''],
    [[{ group: undefined }, { group: '' }], ''],
    [[{ group: 'web' }, { group: 'db' }, { group: 'web' }, {}, { group: 'ops' }], '分组：web、db、ops'],
  ] as Array<[Array<{ group?: string }>, string]>)('%j gives %j', (groups, line) => {
    expect(groupLine(groups.map((g, i) => ({ id: `${i}`, name: 'n', command: 'c', ...g })))).toBe(line);
  });
});

describe('saving a quick command', () => {
  const editing = { id: 'q1', name: 'old', command: 'old' };
  it.each([
    [{ name: '  ', command: 'ls', group: '' }, null, { error: '名称不能为空' }],
    [{ name: '', command: '', group: '' }, null, { error: '名称不能为空' }],
    [{ name: 'n', command: ' \n ', group: '' }, null, { error: '命令不能为空' }],
    [{ name: ' logs ', command: '  tail -f x  ', group: '   ' }, null, { command: { name: 'logs', command: '  tail -f x  ' } }],
    [{ name: 'logs', command: 'ls', group: ' ops ' }, editing, { command: { id: 'q1', name: 'logs', command: 'ls', group: 'ops' } }],
  ] as const)('%j (editing %j) gives %j', (form, edit, result) => {
    expect(quickCommandToSave(form, edit)).toEqual(result);
  });
});
