import { useCallback, useEffect, useRef, useState } from 'react';
import type { Api, SavedSession, TunnelInfo, TunnelRequest } from '../bridge/api';
import '../styles/toolDialogs.css';
import { errorText, plainError } from '../app/errorText';
import { useShown } from '../app/useShown';
import { useEscapeCloses } from '../app/useEscapeCloses';
import {
  INITIAL_TUNNEL_FORM,
  KINDS,
  buildTunnelRequest,
  checkTunnelForm,
  dynamicHint,
  forwardAddress,
  kindLabel,
  sameForward,
  statusChip,
  type TunnelForm,
  type TunnelKind,
} from './tunnelForm';

/** While the dialog is open the list is asked again this often, so a forward that stops shows it. */
export const TUNNEL_REFRESH_MS = 3000;

interface Props {
  api: Api;
  connId: string;
  onClose: () => void;
  /** The saved session the tab was opened from, whose forwards open on connect. */
  session?: SavedSession;
  onSaveForwards?: (sessionId: string, forwards: TunnelRequest[]) => Promise<void>;
}

export function TunnelsDialog({ api, connId, onClose, session, onSaveForwards }: Props) {
  const [tunnels, setTunnels] = useState<TunnelInfo[]>([]);
  const [form, setForm] = useState<TunnelForm>(INITIAL_TUNNEL_FORM);
  const [listError, setListError] = useState('');
  const [formError, setFormError] = useState('');
  const [adding, setAdding] = useState(false);
  const [autoOpen, setAutoOpen] = useState(false);
  const box = useEscapeCloses(true, onClose);
  const shown = useShown();

  // A list asked for another connection before the active tab changed is dropped.
  const current = useRef(connId);
  current.current = connId;
  const load = useCallback(async () => {
    try {
      const list = await api.listTunnels(connId);
      if (shown.current && current.current === connId) setTunnels(list);
    } catch (err) {
      if (!shown.current || current.current !== connId) return;
      console.error('[TunnelsDialog] 获取隧道列表失败：', err);
      setListError(errorText(err));
    }
  }, [api, connId]);

  useEffect(() => {
    void load();
    const timer = setInterval(() => void load(), TUNNEL_REFRESH_MS);
    return () => clearInterval(timer);
  }, [load]);

  const saved = session?.forwards ?? [];
  const saveForwards = async (forwards: TunnelRequest[]) => {
    if (!session || !onSaveForwards) return;
    try {
      await onSaveForwards(session.id, forwards);
    } catch (err) {
      if (!shown.current) return;
      console.error('[TunnelsDialog] 保存自动开启的转发失败：', err);
      setListError(`保存自动开启的转发失败：${errorText(err)}`);
    }
  };

  const add = async () => {
    const problem = checkTunnelForm(form);
    if (problem) {
      setFormError(problem);
      return;
    }
    setFormError('');
    setListError('');
    setAdding(true);
    const request = buildTunnelRequest(form);
    try {
      await api.createTunnel(connId, request);
      if (!shown.current) return;
      setForm(INITIAL_TUNNEL_FORM);
      setAutoOpen(false);
      if (autoOpen && !saved.some((f) => sameForward(f, request))) await saveForwards([...saved, request]);
      await load();
    } catch (err) {
      if (!shown.current) return;
      console.error('[TunnelsDialog] 创建隧道失败：', err);
      setListError(errorText(err));
    } finally {
      if (shown.current) setAdding(false);
    }
  };

  const close = async (id: string) => {
    try {
      await api.closeTunnel(connId, id);
      await load();
    } catch (err) {
      if (!shown.current) return;
      console.error('[TunnelsDialog] 关闭隧道失败：', err);
      setListError(`关闭隧道失败：${errorText(err)}`);
    }
  };

  const set = (key: keyof TunnelForm, value: string) => setForm((f) => ({ ...f, [key]: value }));
  const text = (key: keyof TunnelForm) => ({ value: form[key], onChange: (e: { target: { value: string } }) => set(key, e.target.value) });

  return (
    <div className="modal-mask" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal tunnels-dialog" ref={box} tabIndex={-1}>
        <h3>隧道管理（端口转发）</h3>
        {listError && (
          <div className="form-error" title={listError}>
            {plainError(listError)}
          </div>
        )}
        {formError && (
          <div className="form-error" title={formError}>
            {plainError(formError)}
          </div>
        )}
        {tunnels.length === 0 ? (
          <div className="dashed-box">暂无隧道，在下方添加。</div>
        ) : (
          <div className="tunnel-list">
            {tunnels.map((t) => {
              const chip = statusChip(t.status, t.reason);
              return (
                <div key={t.id} className="tunnel-item">
                  <div className="tunnel-text">
                    <b>{kindLabel(t.type)}</b>
                    <div className="tunnel-addr">
                      {forwardAddress(t)}
                      <span className={`t-status ${t.status}`} title={chip.title}>{chip.text}</span>
                    </div>
                  </div>
                  <button type="button" className="btn-danger-outline" title="停止这条转发" onClick={() => void close(t.id)}>停止</button>
                </div>
              );
            })}
          </div>
        )}
        <label className="field">
          <span>类型</span>
          <select value={form.type} onChange={(e) => set('type', e.target.value as TunnelKind)}>
            {KINDS.map((k) => (
              <option key={k.type} value={k.type}>{k.option}</option>
            ))}
          </select>
        </label>
        <div className="row">
          <label className="field"><span>监听地址</span><input name="listenHost" {...text('listenHost')} /></label>
          <label className="field"><span>监听端口</span><input name="listenPort" type="number" min={1} max={65535} {...text('listenPort')} /></label>
        </div>
        {form.type !== 'dynamic' ? (
          <div className="row">
            <label className="field">
              <span>目标地址</span>
              <input name="targetHost" placeholder={form.type === 'local' ? '远程可达的内网地址' : '本机服务地址'} {...text('targetHost')} />
            </label>
            <label className="field"><span>目标端口</span><input name="targetPort" type="number" min={1} max={65535} {...text('targetPort')} /></label>
          </div>
        ) : (
          <div className="dashed-box hint">{dynamicHint(form)}</div>
        )}
        {session && onSaveForwards && (
          <label className="auto-open">
            <input type="checkbox" name="autoOpen" checked={autoOpen} onChange={(e) => setAutoOpen(e.target.checked)} />
            连接时自动开启（保存到会话「{session.name}」）
          </label>
        )}
        {session && saved.length > 0 && (
          <div className="saved-forwards">
            <div className="saved-title">连接「{session.name}」时自动开启：</div>
            {saved.map((f) => (
              <div key={`${f.type} ${forwardAddress(f)}`} className="saved-forward">
                <span>{kindLabel(f.type)} {forwardAddress(f)}</span>
                <button type="button" className="btn-small btn-secondary" onClick={() => void saveForwards(saved.filter((s) => !sameForward(s, f)))}>
                  不再自动开启
                </button>
              </div>
            ))}
          </div>
        )}
        <div className="actions">
          <button type="button" className="btn-secondary" onClick={onClose}>关闭</button>
          <button type="button" className="btn-primary" disabled={adding} onClick={() => void add()}>添加隧道</button>
        </div>
      </div>
    </div>
  );
}
