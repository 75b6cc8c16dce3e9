import { useState, type DragEvent } from 'react';
import type { Api } from '../bridge/api';
import { explainError, isConnectionLost, plainError } from '../app/errorText';
import { useEscapeCloses } from '../app/useEscapeCloses';
import { useSftpPanel } from '../app/useSftpPanel';
import { isFinalPhase, progressPercent, progressText, sizeText, timeText } from './sftpRules';
import '../styles/sftp-panel.css';

// A drag from the desktop's file manager: WebKitGTK shows it as a URI list, other engines as files.
// The page learns no paths from it; the window keeps them for `takeDroppedFiles`.
const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).some((t) => t === 'Files' || t === 'text/uri-list');

interface Props {
  api: Api;
  connId: string;
  /** Closes the side panel; a panel filling its tab closes with the tab. */
  onClose?: () => void;
  /** The whole tab of a connection without a terminal, instead of a column beside the terminal. */
  filling?: boolean;
  /** Over the terminal's right part instead of beside it (a window too narrow for both). */
  overlay?: boolean;
  /** The column's width in pixels (a narrow window narrows it). */
  width?: number;
  /** The connection has gone: the library's text of why (maybe empty), shown instead of the files. */
  lost?: string;
}

/** The remote files of one connection: a column at the right of the window, or a whole tab. */
export function SftpPanel({ api, connId, onClose, filling = false, overlay = false, width, lost }: Props) {
  const s = useSftpPanel(api, connId);
  const shownError = explainError(s.error);
  // A connection that has gone is said so once, in place of the listing and of the call's own error.
  const gone = lost !== undefined || (s.error !== '' && isConnectionLost(s.error));
  const goneCause = lost !== undefined ? (lost ? plainError(lost) : '') : shownError.text;
  const [dropping, setDropping] = useState(false);
  // A connection that has gone takes no file operation until it is opened again.
  const idle = s.busy || gone;
  const noSelection = idle || !s.selectedEntry;
  // The name prompt and the delete question are the panel's own small dialogs.
  useEscapeCloses(s.prompt !== null, s.cancelPrompt);
  const questionBox = useEscapeCloses(s.question !== null, () => s.question?.answer(false));

  const onDragOver = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    setDropping(true);
  };
  const onDrop = (e: DragEvent) => {
    setDropping(false);
    if (!hasFiles(e)) return;
    e.preventDefault();
    s.uploadDropped();
  };

  return (
    <aside
      className={`sftp-panel${filling ? ' filling' : ''}${overlay && !filling ? ' overlay' : ''}${dropping ? ' dropping' : ''}`}
      style={filling || width === undefined ? undefined : { width }}
      onDragOver={onDragOver}
      onDragLeave={() => setDropping(false)}
      onDrop={onDrop}
    >
      <div className="sftp-head">
        <span className="sftp-title">SFTP</span>
        <input
          className="sftp-path"
          spellCheck={false}
          value={s.cwd}
          onChange={(e) => s.setCwd(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') s.refresh();
          }}
        />
        <button className="sftp-icon" title="刷新" onClick={s.refresh}>
          ⟳
        </button>
        <button className="sftp-icon" title="上一级" onClick={s.up}>
          ↑
        </button>
        {!filling && (
          <button className="sftp-icon" title="关闭面板" onClick={onClose}>
            ×
          </button>
        )}
      </div>
      <div className="sftp-toolbar">
        <button disabled={idle} onClick={s.uploadFile}>
          上传文件
        </button>
        <button disabled={idle} onClick={s.uploadFolder}>
          上传文件夹
        </button>
        <button disabled={idle} onClick={s.newFolder}>
          新建文件夹
        </button>
        <button disabled={noSelection} onClick={s.download}>
          下载
        </button>
        <button disabled={noSelection} onClick={s.rename}>
          重命名
        </button>
        <button className="danger" disabled={noSelection} onClick={s.remove}>
          删除
        </button>
      </div>
      {s.error && !gone && (
        <div className="sftp-error" title={shownError.original || undefined}>
          {shownError.text}
        </div>
      )}
      <div className="sftp-list">
        {gone ? (
          <div className="sftp-note sftp-lost" title={lost || s.error || undefined}>
            连接已断开{goneCause ? `：${goneCause}` : ''}
          </div>
        ) : s.loading ? (
          <div className="sftp-note">加载中…</div>
        ) : (
          <>
            {s.cwd !== '/' && (
              // One click goes up; the second click of a double click (the way folders open) is
              // not another step up.
              <div className="sftp-row" onClick={(e) => e.detail < 2 && s.up()}>
                <span className="sftp-icon-col">📁</span>
                <span className="sftp-name">..</span>
              </div>
            )}
            {s.entries.map((e) => (
              <div
                key={e.path}
                className={`sftp-row${e.path === s.selected ? ' selected' : ''}`}
                title={e.name}
                onClick={() => s.select(e.path)}
                onDoubleClick={() => s.open(e)}
              >
                <span className="sftp-icon-col">{e.isDirectory ? '📁' : '📄'}</span>
                <span className="sftp-name">{e.name}</span>
                <span className="sftp-size">{e.isDirectory ? '—' : sizeText(e.size)}</span>
                <span className="sftp-time">{timeText(e.mtime)}</span>
              </div>
            ))}
            {s.listed && s.entries.length === 0 && s.cwd === '/' && <div className="sftp-note">空目录</div>}
          </>
        )}
      </div>
      {s.progress && (
        <div className={`sftp-progress${s.progress.cancelled ? ' cancelled' : ''}`}>
          <div className="sftp-progress-line">
            <span className="sftp-progress-text" title={s.progress.path}>
              {progressText(s.progress)}
            </span>
            {s.progress.transferId && !isFinalPhase(s.progress.phase) && (
              <button className="sftp-cancel" onClick={s.cancelTransfer}>
                取消
              </button>
            )}
          </div>
          <div className="sftp-bar">
            <div className="sftp-bar-fill" style={{ width: `${progressPercent(s.progress)}%` }} />
          </div>
        </div>
      )}
      {s.prompt && (
        <div className="sftp-prompt-mask">
          <div className="sftp-prompt">
            <div className="sftp-prompt-title">{s.prompt.title}</div>
            <input
              ref={s.promptInput}
              spellCheck={false}
              placeholder={s.prompt.placeholder}
              value={s.promptText}
              onChange={(e) => s.setPromptText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') s.confirmPrompt();
              }}
            />
            <div className="sftp-prompt-buttons">
              <button onClick={s.cancelPrompt}>取消</button>
              <button className="primary" onClick={s.confirmPrompt}>
                确定
              </button>
            </div>
          </div>
        </div>
      )}
      {s.question && (
        <div className="sftp-prompt-mask" onMouseDown={(e) => e.target === e.currentTarget && s.question?.answer(false)}>
          <div className="sftp-prompt sftp-question" role="alertdialog" ref={questionBox} tabIndex={-1}>
            <div className="sftp-prompt-title">删除</div>
            <div className="sftp-question-text">{s.question.text}</div>
            <div className="sftp-prompt-buttons">
              <button autoFocus onClick={() => s.question?.answer(false)}>取消</button>
              <button className="danger" onClick={() => s.question?.answer(true)}>
                删除
              </button>
            </div>
          </div>
        </div>
      )}
    </aside>
  );
}
