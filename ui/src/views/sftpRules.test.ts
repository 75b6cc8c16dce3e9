import { describe, expect, it } from 'vitest';
import { joinRemote } from '../bridge/api';
import { baseName, deleteQuestion, parentPath, progressPercent, progressText, sizeText, timeText } from './sftpRules';

describe('SFTP panel rules', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 52428, '5.0 MB'],
    [5 * 1048576 + 52429, '5.1 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [1073741824 * 1.005, '1.00 GB'],
    [1073741824 * 1.0051, '1.01 GB'],
    [500 * 1048576, '500.0 MB'],
    [3 * 1099511627776, '3072.00 GB'],
  ])('size text of %d bytes is %s', (n, text) => {
    expect(sizeText(n)).toBe(text);
  });

  it.each([
    [0, '—'],
    ['', '—'],
    [null, '—'],
    [undefined, '—'],
    [new Date(2024, 0, 5, 7, 3, 59).getTime(), '2024-01-05 07:03'],
    [new Date(1999, 11, 31, 23, 59).getTime(), '1999-12-31 23:59'],
    [new Date(2026, 9, 10, 0, 0).getTime(), '2026-10-10 00:00'],
  ] as const)('time text of %s is %s', (mtime, text) => {
    expect(timeText(mtime)).toBe(text);
  });

  it.each([
    ['C:\\data\\report.txt', 'report.txt'],
    ['/home/u/a.tar.gz', 'a.tar.gz'],
    ['plain', 'plain'],
    ['/home/u/', ''],
    ['C:\\data\\', ''],
    ['mixed/dir\\name', 'name'],
    ['mixed\\dir/name', 'name'],
  ])('base name of %s is %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ['/', 'a', '/a'],
    ['/home/', 'a', '/home/a'],
    ['/home//', 'a', '/home/a'],
    ['/home/user', 'report.txt', '/home/user/report.txt'],
    ['C:\\Users\\me', 'x', 'C:\\Users\\me/x'],
    ['', 'a', '/a'],
  ])('join of %s and %s is %s', (dir, name, joined) => {
    expect(joinRemote(dir, name)).toBe(joined);
  });

  it.each([
    ['/home/user', '/home'],
    ['/home/user/', '/home'],
    ['/home', '/'],
    ['/', '/'],
    ['', '/'],
    ['home/user', 'home'],
    ['home', '/'],
    ['//', '/'],
    ['/a//b', '/a/'],
  ])('parent of %s is %s', (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });

  it.each([
    [50, 200, 25, '/f · 25%'],
    [0, 0, 0, '/f · 处理中…'],
    [300, 200, 100, '/f · 100%'],
    [1, 3, 33, '/f · 33%'],
    [2, 3, 67, '/f · 67%'],
  ])('progress %d of %d is %d%%', (current, total, percent, text) => {
    const p = { connId: 'c', path: '/f', phase: 'download', current, total };
    expect(progressPercent(p)).toBe(percent);
    expect(progressText(p)).toBe(text);
  });

  it('names the final phases', () => {
    const p = { connId: 'c', path: '/f', current: 1, total: 2 };
    expect(progressText({ ...p, phase: 'done' })).toBe('/f · 完成');
    expect(progressText({ ...p, phase: 'error' })).toBe('/f · 失败');
  });

  it('asks before deleting, and says so for a folder', () => {
    expect(deleteQuestion('a.txt', false)).toBe('确认删除「a.txt」？');
    expect(deleteQuestion('dir', true)).toBe('确认删除「dir」？（目录及内容将被删除）');
  });
});
