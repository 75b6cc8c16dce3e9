// How the backend words a refusal, before the server's answer; the title says it already.
const REFUSED = '服务器拒绝了终端: ';

/** A tab whose server refused the terminal: why, and the SFTP panel on the same connection. */
export function TerminalRefused({ reason, closed, onOpenSftp }: { reason: string; closed: boolean; onOpenSftp: () => void }) {
  const answer = reason.startsWith(REFUSED) ? reason.slice(REFUSED.length) : reason;
  return (
    <div className="terminal-refused" role="status">
      <div className="refused-title">服务器拒绝了终端</div>
      <div className="refused-reason">服务器的回答：{answer}</div>
      <div className="refused-note">
        {closed ? '连接已断开。' : '连接仍然保持：可以在这个连接上使用 SFTP 和端口转发（隧道），无需再次登录。'}
      </div>
      <button className="btn-primary" disabled={closed} onClick={onOpenSftp}>
        打开 SFTP
      </button>
    </div>
  );
}
