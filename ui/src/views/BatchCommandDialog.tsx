import { useEffect, useState } from 'react';
import type { Api, BatchResult, QuickCommand } from '../bridge/api';
import '../styles/toolDialogs.css';
import { errorText } from '../app/errorText';
import { useShown } from '../app/useShown';
import { checkBatch, pressSelectAll, resultName, resultsHeading, selectAllLabel, toggleSelected, type BatchConnection } from './batchSelection';
import { withLineFeed } from './quickCommands';
import { useEscapeCloses } from '../app/useEscapeCloses';

interface Props {
  api: Api;
  connections: BatchConnection[];
  onClose: () => void;
}

export function BatchCommandDialog({ api, connections, onClose }: Props) {
  const [command, setCommand] = useState('');
  const [selected, setSelected] = useState<string[]>([]);
  const [results, setResults] = useState<BatchResult[] | null>(null);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState('');
  const [snippets, setSnippets] = useState<QuickCommand[]>([]);
  const shown = useShown();
  const box = useEscapeCloses(true, onClose);

  // The stored quick commands, to fill the command box from.
  useEffect(() => {
    api.listQuickCommands().then(
      (list) => shown.current && setSnippets(list),
      (err) => shown.current && setError(errorText(err)),
    );
  }, [api]);

  // A tab closed while the dialog is open leaves the selection.
  useEffect(() => {
    setSelected((s) => (s.every((id) => connections.some((c) => c.id === id)) ? s : s.filter((id) => connections.some((c) => c.id === id))));
  }, [connections]);

  const send = async () => {
    const problem = checkBatch(command, selected);
    if (problem) {
      setError(problem);
      return;
    }
    setSending(true);
    setError('');
    setResults(null);
    try {
      const answer = await api.batchSend(selected, command);
      if (shown.current) setResults(answer);
    } catch (err) {
      if (shown.current) setError(errorText(err));
    } finally {
      if (shown.current) setSending(false);
    }
  };

  const fillFrom = (id: string) => {
    const snippet = snippets.find((s) => s.id === id);
    if (snippet) setCommand(withLineFeed(snippet.command));
  };

  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal batch-dialog" ref={box} tabIndex={-1}>
        <div className="modal-header">
          <h3>批量命令</h3>
          <button type="button" className="btn-close" onClick={onClose}>×</button>
        </div>
        {error && <div className="banner error">{error}</div>}
        <div className="modal-body">
          <div className="form-group">
            <div className="form-title-row">
              <span className="form-title">命令内容</span>
              {snippets.length > 0 && (
                <select name="snippet" value="" onChange={(e) => fillFrom(e.target.value)}>
                  <option value="">从快捷命令填入…</option>
                  {snippets.map((s) => (
                    <option key={s.id} value={s.id}>{s.group ? `${s.group} / ${s.name}` : s.name}</option>
                  ))}
                </select>
              )}
            </div>
            <textarea
              name="command"
              rows={3}
              className="mono"
              placeholder="输入要执行的命令，如：uptime && df -h"
              value={command}
              onChange={(e) => setCommand(e.target.value)}
            />
            <div className="batch-hint">发送时末尾自动补上换行，命令在每个终端里执行</div>
          </div>
          <div className="batch-heading">
            <span>选择目标连接（{selected.length}/{connections.length}）</span>
            <button type="button" className="btn-small btn-secondary" onClick={() => setSelected(pressSelectAll(selected, connections))}>
              {selectAllLabel(selected, connections)}
            </button>
          </div>
          <div className="batch-connections">
            {connections.length === 0 ? (
              <div className="qc-empty">暂无活跃连接</div>
            ) : (
              connections.map((c) => (
                <label key={c.id} className="batch-connection">
                  <input type="checkbox" checked={selected.includes(c.id)} onChange={() => setSelected((s) => toggleSelected(s, c.id))} />
                  <span>{c.name}</span>
                </label>
              ))
            )}
          </div>
          <div className="actions">
            <button type="button" className="btn-primary" disabled={sending} onClick={() => void send()}>
              {sending ? '发送中...' : '发送命令'}
            </button>
            <button type="button" className="btn-secondary" onClick={onClose}>关闭</button>
          </div>
          {results && (
            <div className="batch-results">
              <div className="batch-results-heading">{resultsHeading(results)}</div>
              <div className="batch-results-list">
                {results.map((r, i) => (
                  <div key={i} className={`batch-result ${r.success ? 'ok' : 'failed'}`}>
                    <span className="batch-result-name">{r.success ? '✓' : '✗'} {resultName(r, connections)}</span>
                    {r.error && <span className="batch-result-error">{r.error}</span>}
                  </div>
                ))}
              </div>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
