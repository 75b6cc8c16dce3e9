import { describe, expect, it } from 'vitest';
import { checkBatch, pressSelectAll, resultName, resultsHeading, selectAllLabel, toggleSelected } from './batchSelection';

const conns = [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }, { id: 'c', name: 'C' }];

describe('batch selection', () => {
  it('keeps ids in the order they were chosen', () => {
    let s: string[] = [];
    for (const id of ['b', 'a', 'c', 'a', 'a']) s = toggleSelected(s, id);
    expect(s).toEqual(['b', 'c', 'a']);
  });

  it.each([
    [[], conns, '全选', ['a', 'b', 'c']],
    [['c', 'a'], conns, '全选', ['a', 'b', 'c']],
    [['c', 'a', 'b'], conns, '取消全选', []],
    // With no connections the counts match: the button offers to clear.
    [[], [], '取消全选', []],
  ] as Array<[string[], typeof conns, string, string[]]>)('with %j of %j the button reads %j and leaves %j', (selected, list, label, after) => {
    expect(selectAllLabel(selected, list)).toBe(label);
    expect(pressSelectAll(selected, list)).toEqual(after);
  });

  it.each([
    ['  \n', ['a'], '命令不能为空'],
    ['', [], '命令不能为空'],
    ['uptime', [], '请至少选择一个连接'],
    [' uptime\n', ['a'], ''],
  ])('checks %j for %j: %j', (command, selected, message) => {
    expect(checkBatch(command, selected)).toBe(message);
  });

  it('counts successes in the heading', () => {
    expect(resultsHeading([{ success: true, connName: 'a', connId: 'a' }, { success: false, connName: 'b', connId: 'b', error: 'x' }])).toBe('执行结果（1/2 成功）');
  });

  it.each([
    ['web', 'web'],
    ['web (2)', 'web (2)'],
    // A tab closed since: the bridge's name.
    ['gone', 'web'],
  ])('names the result of %j %j, as the tab bar does', (connId, name) => {
    const tabs = [{ id: 'web', name: 'web' }, { id: 'web (2)', name: 'web (2)' }];
    expect(resultName({ success: true, connName: 'web', connId }, tabs)).toBe(name);
  });
});
