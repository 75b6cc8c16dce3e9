import { describe, expect, it } from 'vitest';
import { checkBatch, pressSelectAll, resultsHeading, selectAllLabel, toggleSelected } from './batchSelection';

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
    expect(resultsHeading([{ success: true, connName: 'a' }, { success: false, connName: 'b', error: 'x' }])).toBe('执行结果（1/2 成功）');
  });
});
