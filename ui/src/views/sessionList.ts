import type { SavedSession } from '../bridge/api';

export const DOT_PALETTE = ['#4f8cff', '#7fdb8a', '#e5c07b', '#e06c75', '#c678dd', '#56b6c2', '#f78c6c'];
export const DEFAULT_GROUP = '默认分组';

/** Sessions whose name, host, group or user name contains the query (trimmed, any case). */
export function filterSessions(sessions: SavedSession[], search: string): SavedSession[] {
  const q = search.trim().toLowerCase();
  if (!q) return sessions;
  return sessions.filter((s) =>
    [s.name, s.host, s.group ?? '', s.username].some((field) => (field ?? '').toLowerCase().includes(q)),
  );
}

/** Groups in the order their key is first met; sessions keep their order within a group. */
export function groupSessions(sessions: SavedSession[]): Array<[string, SavedSession[]]> {
  const groups = new Map<string, SavedSession[]>();
  for (const s of sessions) {
    const key = s.group?.trim() || DEFAULT_GROUP;
    const list = groups.get(key) ?? [];
    list.push(s);
    groups.set(key, list);
  }
  return [...groups.entries()];
}

/** The session's own colour, or a palette entry picked by a hash of its id. */
export function dotColor(session: Pick<SavedSession, 'id' | 'color'>): string {
  if (session.color) return session.color;
  let hash = 0;
  for (let i = 0; i < session.id.length; i += 1) hash = (Math.imul(hash, 31) + session.id.charCodeAt(i)) >>> 0;
  return DOT_PALETTE[hash % DOT_PALETTE.length];
}
