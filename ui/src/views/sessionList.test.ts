import { describe, expect, it } from 'vitest';
import type { SavedSession } from '../bridge/api';
import { dotColor, filterSessions, groupSessions } from './sessionList';

const s = (id: string, extra: Partial<SavedSession> = {}): SavedSession => ({
  id, name: id, host: `${id}.example`, port: 22, username: 'root', authType: 'password',
  savePassword: false, createdAt: 0, updatedAt: 0, ...extra,
});

describe('session list', () => {
  const sessions = [
    s('web', { name: 'Web Server', group: ' Prod ' }),
    s('db', { host: '10.0.0.9', group: 'Prod' }),
    s('lab', { username: 'Alice', group: '   ' }),
    s('misc', { group: '默认分组' }),
    s('plain'),
  ];

  it.each([
    ['', ['web', 'db', 'lab', 'misc', 'plain']],
    ['  WEB ', ['web']],
    ['10.0.0', ['db']],
    ['prod', ['web', 'db']],
    ['alice', ['lab']],
    ['nothing', []],
  ])('filters by %j', (query, ids) => {
    expect(filterSessions(sessions, query).map((x) => x.id)).toEqual(ids);
  });

  it('groups by trimmed group in order of first appearance, blanks into the default group', () => {
    expect(groupSessions(sessions).map(([g, m]) => [g, m.map((x) => x.id)])).toEqual([
      ['Prod', ['web', 'db']],
      ['默认分组', ['lab', 'misc', 'plain']],
    ]);
  });

  it.each([
    ['', '#4f8cff'],
    ['a', '#f78c6c'],
    ['ab', '#c678dd'],
    ['web', '#e5c07b'],
  ])('dot colour of id %j', (id, colour) => {
    expect(dotColor({ id })).toBe(colour);
  });

  it('keeps a given colour and wraps long ids at 32 bits', () => {
    expect(dotColor({ id: 'x', color: 'red' })).toBe('red');
    const long = 'a-very-long-session-identifier-that-overflows-32-bits-many-times';
    let h = 0n;
    for (const c of long) h = (h * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
    expect(dotColor({ id: long })).toBe(['#4f8cff', '#7fdb8a', '#e5c07b', '#e06c75', '#c678dd', '#56b6c2', '#f78c6c'][Number(h % 7n)]);
  });
});
