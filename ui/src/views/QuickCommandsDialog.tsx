import { useCallback, useEffect, useState } from 'react';
import type { Api, QuickCommand } from '../bridge/api';
import '../styles/toolDialogs.css';
import { errorText } from '../app/errorText';
import { useShown } from '../app/useShown';
import { EMPTY_QUICK_FORM, groupLine, quickCommandToSave, withLineFeed, type QuickCommandForm } from './quickCommands';
import { useEscapeCloses } from '../app/useEscapeCloses';

interface Props {
  api: Api;
  onClose: () => void;
  onExecute: (text: string) => void;
}

export function QuickCommandsDialog({ api, onClose, onExecute }: Props) {
  const [commands, setCommands] = useState<QuickCommand[]>([]);
  const [editing, setEditing] = useState<QuickCommand | null>(null);
  const [form, setForm] = useState<QuickCommandForm>(EMPTY_QUICK_FORM);
  const [error, setError] = useState('');
  const shown = useShown();
  const box = useEscapeCloses(true, onClose);

  const load = useCallback(async () => {
    try {
      const list = await api.listQuickCommands();
      if (shown.current) setCommands(list);
    } catch (err) {
      if (shown.current) setError(errorText(err));
    }
  }, [api]);

  useEffect(() => {
    void load();
  }, [load]);

  const save = async () => {
    const checked = quickCommandToSave(form, editing);
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    try {
      await api.saveQuickCommand(checked.command);
      if (!shown.current) return;
      setEditing(null);
      setForm(EMPTY_QUICK_FORM);
      setError('');
      await load();
    } catch (err) {
      if (shown.current) setError(errorText(err));
    }
  };

  const edit = (c: QuickCommand) => {
    setEditing(c);
    setForm({ name: c.name, command: c.command, group: c.group ?? '' });
    setError('');
  };

  const cancelEdit = () => {
    setEditing(null);
    setForm(EMPTY_QUICK_FORM);
  };

  const remove = async (id: string) => {
    try {
      await api.deleteQuickCommand(id);
      await load();
    } catch (err) {
      if (shown.current) setError(errorText(err));
    }
  };

  const run = (c: QuickCommand) => {
    onExecute(withLineFeed(c.command));
    onClose();
  };

  const set = (key: keyof QuickCommandForm) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value })),
  });
  const groups = groupLine(commands);

  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal quick-commands-dialog" ref={box} tabIndex={-1}>
        <div className="modal-header">
          <h3>快捷命令</h3>
          <button type="button" className="btn-close" onClick={onClose}>×</button>
        </div>
        {error && <div className="banner error">{error}</div>}
        <div className="modal-body">
          <div className="form-group">
            <div className="form-title">{editing ? '编辑命令' : '新建命令'}</div>
            <input name="name" placeholder="名称（如：查看日志）" {...set('name')} />
            <input name="group" placeholder="分组（可选）" {...set('group')} />
            <textarea name="command" rows={3} className="mono" placeholder="命令内容（如：tail -f /var/log/syslog）" {...set('command')} />
            <div className="form-buttons">
              <button type="button" className="btn-primary" onClick={() => void save()}>{editing ? '保存修改' : '添加'}</button>
              {editing && <button type="button" className="btn-secondary" onClick={cancelEdit}>取消</button>}
            </div>
          </div>
          <div className="qc-heading">已保存的命令（{commands.length}）</div>
          {groups && <div className="qc-groups">{groups}</div>}
          <div className="qc-list">
            {commands.length === 0 ? (
              <div className="qc-empty">暂无快捷命令，添加一个吧</div>
            ) : (
              commands.map((c) => (
                <div key={c.id} className="qc-item">
                  <div className="qc-text">
                    <div className="qc-name">
                      {c.name}
                      {c.group && <span className="qc-chip">{c.group}</span>}
                    </div>
                    <div className="qc-command" title={c.command}>{c.command}</div>
                  </div>
                  <button type="button" className="btn-small btn-primary" onClick={() => run(c)}>执行</button>
                  <button type="button" className="btn-small btn-secondary" onClick={() => edit(c)}>编辑</button>
                  <button type="button" className="btn-small btn-danger" onClick={() => void remove(c.id)}>删除</button>
                </div>
              ))
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
