import { connectionEndText, explainError } from '../app/errorText';

interface Props {
  /** The error that ended the connection ('' without text); absent when the server closed it. */
  lost?: string;
  reconnecting: boolean;
  /** Why the last reconnect failed, as the backend said it. */
  failure: string;
  onReconnect: () => void;
}

/** Over a tab whose connection ended: what happened, in plain words, and the way to open it again. */
export function ReconnectBar({ lost, reconnecting, failure, onReconnect }: Props) {
  const { title, cause } = connectionEndText(lost);
  const failed = failure ? explainError(failure) : null;
  return (
    <div className="reconnect-bar" role="alert" title={lost || undefined}>
      <span className="reconnect-text">
        {title}
        {cause ? `：${cause}` : ''}
      </span>
      {failed && (
        <span className="reconnect-failure" title={failed.original || undefined}>
          重新连接失败：{failed.text}
        </span>
      )}
      <button className="btn-primary reconnect-button" disabled={reconnecting} onClick={onReconnect}>
        {reconnecting ? '正在重新连接…' : '重新连接'}
      </button>
    </div>
  );
}
