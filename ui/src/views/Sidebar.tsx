import { useState } from 'react';
import type { SavedSession } from '../bridge/api';
import { dotColor, filterSessions, groupSessions } from './sessionList';

interface Props {
  sessions: SavedSession[];
  onNew: () => void;
  onEdit: (session: SavedSession) => void;
  onDelete: (id: string) => void;
  onConnect: (session: SavedSession) => void;
  /** Stops the one-click connect of the session with this id. */
  onCancelConnect?: (id: string) => void;
  onImportOpenSSH: () => void;
  onCheckUpdate: () => void;
  /** Ids of the sessions whose connect is under way. */
  connectingIds?: string[];
  /** The path of a sessions file that could not be read, or null. */
  damagedFile?: string | null;
  onStartNewList?: () => void;
}

/** Says that the session list could not be read, where its file is, and that nothing was changed. */
function DamagedFileBanner({ path, onStartNewList }: { path: string; onStartNewList?: () => void }) {
  const at = path.lastIndexOf('/');
  return (
    <div className="file-banner" role="alert">
      会话列表文件 <code>{path.slice(at + 1)}</code> 已损坏，无法读取；文件未作任何改动。
      <br />
      位置：<code>{at > 0 ? path.slice(0, at) : path}</code>
      <br />
      <button type="button" className="btn-secondary" onClick={onStartNewList}>另起新列表（旧文件保留在旁边）</button>
    </div>
  );
}

function address(s: { username: string; host: string; port: number }) {
  return `${s.username}@${s.host}:${s.port}`;
}

type ItemProps = { session: SavedSession; connecting: boolean } & Pick<Props, 'onEdit' | 'onDelete' | 'onConnect' | 'onCancelConnect'>;

function SessionItem({ session, connecting, onEdit, onDelete, onConnect, onCancelConnect }: ItemProps) {
  const jump = session.jumpHost;
  const title = (connecting ? '正在连接… ' : '') + address(session) + (jump ? `  (经跳板 ${jump.username}@${jump.host})` : '');
  return (
    // The second click of a double click asks for nothing more: one click connects, and a quick
    // connect may already be done when the second arrives. From the keyboard, Tab reaches the item
    // and Enter or Space connects it, as they press a button.
    <div
      className={`session-item${connecting ? ' connecting' : ''}`}
      title={title}
      role="button"
      tabIndex={0}
      onClick={(e) => e.detail <= 1 && onConnect(session)}
      onKeyDown={(e) => {
        if ((e.key !== 'Enter' && e.key !== ' ') || e.target !== e.currentTarget) return;
        e.preventDefault();
        onConnect(session);
      }}
    >
      <span className="session-dot" style={{ background: dotColor(session) }} />
      <div className="session-text">
        <div className="session-name">{session.name}</div>
        <div className="session-addr">
          {address(session)}
          {jump && <span className="jump-badge">⇢ 跳板</span>}
        </div>
      </div>
      {/* While it connects, the item offers only to stop that; a click on the item itself starts nothing. */}
      {connecting ? (
        <button className="session-cancel" title="取消连接" onClick={(e) => { e.stopPropagation(); onCancelConnect?.(session.id); }}>取消</button>
      ) : (
        <div className="session-actions">
          <button title="编辑" onClick={(e) => { e.stopPropagation(); onEdit(session); }}>✎</button>
          <button title="删除" onClick={(e) => { e.stopPropagation(); onDelete(session.id); }}>✕</button>
        </div>
      )}
    </div>
  );
}

export function Sidebar(props: Props) {
  const [search, setSearch] = useState('');
  const visible = filterSessions(props.sessions, search);
  let list;
  if (props.damagedFile) {
    list = <DamagedFileBanner path={props.damagedFile} onStartNewList={props.onStartNewList} />;
  } else if (visible.length === 0 && props.sessions.length === 0) {
    list = (
      <div className="session-empty">
        还没有会话
        <br />
        点击上方「新建连接」添加第一个服务器
      </div>
    );
  } else if (visible.length === 0) {
    list = <div className="session-empty">没有匹配的会话</div>;
  } else {
    list = groupSessions(visible).map(([group, members]) => (
      <div className="session-group" key={group}>
        <div className="group-title">
          <span>{group}</span>
          <span className="group-count">{members.length}</span>
        </div>
        {members.map((s) => (
          <SessionItem key={s.id} session={s} connecting={!!props.connectingIds?.includes(s.id)} onEdit={props.onEdit} onDelete={props.onDelete} onConnect={props.onConnect} onCancelConnect={props.onCancelConnect} />
        ))}
      </div>
    ));
  }
  return (
    <aside className="sidebar">
      <div className="brand">
        <div className="brand-name">OmbrelSSH Tarvel</div>
        <div className="brand-line">简单易用 · 开源免费</div>
      </div>
      <input className="search" placeholder="搜索主机 / 名称 / 分组…" value={search} onChange={(e) => setSearch(e.target.value)} />
      <button className="new-btn" onClick={props.onNew}>＋ 新建连接</button>
      <div className="session-list">{list}</div>
      <div className="sidebar-footer">
        <button className="dashed-btn" title="从 ~/.ssh/config 导入会话" onClick={props.onImportOpenSSH}>⇩ 导入 OpenSSH config</button>
        <button className="dashed-btn" title="检查软件更新" onClick={props.onCheckUpdate}>↻ 检查更新</button>
      </div>
    </aside>
  );
}
