import { useEffect, useState, type ReactNode } from 'react';
import type { Api, DownloadProgress, UpdateState } from '../bridge/api';
import { barWidth, byteText, packageSize, percentText, releaseDateText, speedText } from './updateText';
import '../styles/update.css';
import { useEscapeCloses } from '../app/useEscapeCloses';

interface Props {
  api: Pick<Api, 'onDownloadProgress' | 'onUpdateError'>;
  state: UpdateState;
  onClose: () => void;
  onCheck: () => void;
  onDownload: () => void;
  onInstall: () => void;
  /** "取消下载" while downloading. */
  onCancelDownload?: () => void;
}

/** States in which the dialog cannot be closed. */
const PINNED = new Set(['checking', 'downloading', 'up-to-date']);

function Buttons({ children }: { children: ReactNode }) {
  return <div className="update-buttons">{children}</div>;
}

function Button({ primary, onClick, children }: { primary?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button className={`modal-btn${primary ? ' primary' : ''}`} onClick={onClick}>
      {children}
    </button>
  );
}

export function UpdateDialog({ api, state, onClose, onCheck, onDownload, onInstall, onCancelDownload }: Props) {
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    const stopProgress = api.onDownloadProgress((p) => {
      try {
        setProgress(p);
      } catch (err) {
        console.error('[UpdateDialog] 下载进度回调异常：', err);
      }
    });
    const stopError = api.onUpdateError((message) => {
      try {
        setError(message);
      } catch (err) {
        console.error('[UpdateDialog] 更新错误回调异常：', err);
      }
    });
    return () => {
      try {
        stopProgress();
      } catch (err) {
        console.error('[UpdateDialog] 取消下载进度监听失败：', err);
      }
      try {
        stopError();
      } catch (err) {
        console.error('[UpdateDialog] 取消更新错误监听失败：', err);
      }
    };
  }, [api]);

  useEffect(() => {
    if (state.status !== 'error') setError('');
  }, [state.status]);

  const percent = progress?.percent ?? state.progress ?? 0;
  const closable = !PINNED.has(state.status);
  const box = useEscapeCloses(true, onClose, closable);
  const info = state.info;
  const size = info ? packageSize(info.files) : null;

  let content: ReactNode;
  switch (state.status) {
    case 'checking':
      content = (
        <>
          <div className="update-spinner" />
          <div className="update-text">正在检查更新…</div>
        </>
      );
      break;
    case 'available':
      content = (
        <>
          <div className="update-icon accent">!</div>
          <div className="update-heading">发现新版本</div>
          {info && (
            <div className="update-info">
              <div>
                新版本：<span className="update-version">v{info.version}</span>
              </div>
              {info.releaseDate !== undefined && info.releaseDate !== null && info.releaseDate !== '' && (
                <div>发布时间：{releaseDateText(info.releaseDate)}</div>
              )}
              {size !== null && <div>安装包大小：{byteText(size)}</div>}
              {info.releaseNotes && (
                <>
                  <div>更新内容：</div>
                  <div className="update-notes">{info.releaseNotes}</div>
                </>
              )}
            </div>
          )}
          {state.manualUpdate && <div className="update-text update-manual">{state.manualUpdate}</div>}
          <Buttons>
            <Button onClick={onClose}>稍后再说</Button>
            {/* An installation updated through its package manager downloads nothing. */}
            {!state.manualUpdate && (
              <Button primary onClick={onDownload}>
                立即下载
              </Button>
            )}
          </Buttons>
        </>
      );
      break;
    case 'downloading':
      content = (
        <>
          <div className="update-heading">正在下载更新</div>
          <div className="update-bar">
            <div className="update-bar-fill" style={{ width: barWidth(percent) }} />
          </div>
          <div className="update-text">
            {percentText(percent)}
            {progress && (
              <span className="update-speed">
                {' '}
                {speedText(progress.bytesPerSecond)} · {byteText(progress.transferred)} / {byteText(progress.total)}
              </span>
            )}
          </div>
          <div className="update-hint">下载完成后将提示安装，期间可正常使用</div>
          {onCancelDownload && (
            <Buttons>
              <Button onClick={onCancelDownload}>取消下载</Button>
            </Buttons>
          )}
        </>
      );
      break;
    case 'downloaded':
      content = (
        <>
          <div className="update-icon ok">✓</div>
          <div className="update-heading">更新已下载完成</div>
          <div className="update-text">点击下方按钮安装更新并重启应用</div>
          <div className="update-hint">安装过程中请不要关闭应用，未保存的内容可能丢失</div>
          <Buttons>
            <Button onClick={onClose}>下次重启时安装</Button>
            <Button primary onClick={onInstall}>
              立即安装并重启
            </Button>
          </Buttons>
        </>
      );
      break;
    case 'up-to-date':
      content = (
        <>
          <div className="update-icon ok">✓</div>
          <div className="update-heading">当前已是最新版本</div>
          <div className="update-text">无需更新，稍后将自动关闭</div>
        </>
      );
      break;
    case 'error':
      content = (
        <>
          <div className="update-icon danger">×</div>
          <div className="update-heading">检查更新失败</div>
          <div className="update-text update-error">
            {error || (
              <>
                网络连接异常，请稍后重试
                {/* The state carries the failure too: a message that came before this dialog
                    listened, or was cleared by a state change, still shows its cause. */}
                {state.error && <div className="update-cause">{state.error}</div>}
              </>
            )}
          </div>
          <Buttons>
            <Button onClick={onClose}>关闭</Button>
            <Button primary onClick={onCheck}>
              重新检查
            </Button>
          </Buttons>
        </>
      );
      break;
    default:
      content = (
        <>
          <div className="update-heading">检查更新</div>
          <div className="update-text">点击下方按钮检查是否有新版本</div>
          <Buttons>
            <Button onClick={onClose}>关闭</Button>
            <Button primary onClick={onCheck}>
              检查更新
            </Button>
          </Buttons>
        </>
      );
  }

  return (
    <div className="modal-overlay" onClick={closable ? onClose : undefined}>
      <div className="modal update-modal" ref={box} tabIndex={-1} onClick={(e) => e.stopPropagation()}>
        {closable && (
          <button className="btn-close update-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        )}
        {content}
      </div>
    </div>
  );
}
