import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import type { Api, ConnectionRequest, SavedSession } from '../bridge/api';
import type { SaveOption } from '../app/useConnectFlow';
import { errorText, plainError } from '../app/errorText';
import { useEscapeCloses } from '../app/useEscapeCloses';
import { buildRequest, checkForm, displayName, formFor, type ConnectForm } from './connectForm';

interface Props {
  api: Api;
  open: boolean;
  editing: SavedSession | null;
  connecting: boolean;
  error: string;
  onCancel: () => void;
  onSubmit: (request: ConnectionRequest, name: string, saveOption: SaveOption, group: string) => void;
}

const SAVE_OPTIONS: Array<[SaveOption, string, string]> = [
  ['none', '临时连接，不保存', '只用这一次，关闭后信息不保留，下次连接需重新输入全部内容'],
  ['no-pass', '保存连接，每次手动输密码', '保存主机地址、用户名等到左侧会话列表，密码不保存，每次连接时手动输入'],
  ['with-pass', '保存连接和密码，一键连接', '保存全部信息（含密码），密码由系统安全加密存储，下次点击会话即可直接连接'],
];

const PICK_FAILURES = {
  keyPath: '选择私钥文件失败：',
  jumpKeyPath: '选择跳板机私钥失败：',
  certPath: '选择证书文件失败：',
  jumpCertPath: '选择跳板机证书文件失败：',
} as const;

interface PickerProps {
  path: string;
  placeholder: string;
  name?: string;
  onBrowse: () => void;
  /** An optional file can be taken out again. */
  onClear?: () => void;
}

function KeyPicker({ path, placeholder, name, onBrowse, onClear }: PickerProps) {
  return (
    <div className="picker">
      <input readOnly name={name} placeholder={placeholder} value={path} />
      <button type="button" className="btn-secondary" onClick={onBrowse}>浏览</button>
      {onClear && path && <button type="button" className="btn-secondary" onClick={onClear}>清除</button>}
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="field">
      <span>{label}</span>
      {children}
    </label>
  );
}

export function ConnectDialog({ api, open, editing, connecting, error, onCancel, onSubmit }: Props) {
  const [form, setForm] = useState<ConnectForm>(() => formFor(editing));
  const [localError, setLocalError] = useState('');
  const shown = useRef(open);
  shown.current = open;

  // A fresh form whenever the dialog opens (or opens on another session), set while rendering so that
  // no frame shows what the previous opening left in it, a typed password least of all.
  const [formOf, setFormOf] = useState({ open, editing });
  if (formOf.open !== open || formOf.editing !== editing) {
    setFormOf({ open, editing });
    if (open) {
      setForm(formFor(editing));
      setLocalError('');
    }
  }
  // Not while a connect runs: the dialog's cancel button stops that one on purpose.
  useEscapeCloses(open, onCancel, !connecting);
  // A new error comes into sight with the buttons below it, also when the form is taller than the
  // window and was scrolled up.
  const actions = useRef<HTMLDivElement>(null);
  const shownError = error || localError;
  useEffect(() => {
    if (shownError) actions.current?.scrollIntoView?.({ block: 'nearest' });
  }, [shownError]);

  if (!open) return null;
  const set = <K extends keyof ConnectForm>(key: K, value: ConnectForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const pickKey = async (key: keyof typeof PICK_FAILURES) => {
    try {
      const path = await api.selectKeyFile();
      if (shown.current && path) set(key, path);
    } catch (err) {
      if (!shown.current) return;
      console.error(`[ConnectDialog] ${PICK_FAILURES[key]}`, err);
      setLocalError(`${PICK_FAILURES[key]}${errorText(err)}`);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (connecting) return;
    const problem = checkForm(form);
    setLocalError(problem);
    if (problem) return;
    onSubmit(buildRequest(form), displayName(form), form.saveOption, form.group);
  };

  const text = (key: keyof ConnectForm) => ({
    value: form[key] as string,
    onChange: (e: { target: { value: string } }) => set(key, e.target.value as never),
  });

  return (
    <div className="modal-mask" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      {/* The dialog's own checks give every message, in the program's words, instead of the web view's. */}
      <form className="modal connect-dialog" onSubmit={submit} noValidate>
        <h3>{editing ? '编辑会话' : '新建连接'}</h3>
        <div className="row">
          <Field label="显示名称"><input name="name" placeholder="例如：生产服务器" {...text('name')} /></Field>
          <Field label="分组（可选）"><input name="group" placeholder="例如：线上 / 测试" {...text('group')} /></Field>
        </div>
        <Field label="主机地址（IP 或域名）">
          <input required autoFocus name="host" placeholder="192.168.1.10 或 example.com" {...text('host')} />
        </Field>
        <div className="row">
          <Field label="端口"><input type="number" min={1} max={65535} name="port" {...text('port')} /></Field>
          <Field label="用户名"><input required name="username" {...text('username')} /></Field>
        </div>
        <div className="field">
          <span>认证方式</span>
          <div className="radios">
            <label><input type="radio" checked={form.authType === 'password'} onChange={() => set('authType', 'password')} />密码</label>
            <label><input type="radio" checked={form.authType === 'key'} onChange={() => set('authType', 'key')} />私钥文件</label>
          </div>
        </div>
        {form.authType === 'password' ? (
          <Field label="密码">
            <input type="password" name="password" placeholder={editing ? '留空则使用已保存密码（若已保存）' : ''} {...text('password')} />
          </Field>
        ) : (
          <>
            <Field label="私钥文件">
              <KeyPicker path={form.keyPath} placeholder="选择私钥文件（OpenSSH、PEM 或 PuTTY .ppk）" onBrowse={() => void pickKey('keyPath')} />
            </Field>
            <Field label="证书文件（可选）">
              <KeyPicker path={form.certPath} name="certPath" placeholder="默认使用私钥旁的 -cert.pub 文件（若有）"
                onBrowse={() => void pickKey('certPath')} onClear={() => set('certPath', '')} />
            </Field>
            <Field label="私钥口令 Passphrase（可选）"><input type="password" name="passphrase" placeholder={editing ? '留空则使用已保存口令（若已保存）' : ''} {...text('passphrase')} /></Field>
          </>
        )}
        <div className="jump-toggle" title="不打开终端，标签页只显示 SFTP 文件面板（也可使用端口转发），用于只提供 SFTP 的服务器或账号">
          <label>
            <input type="checkbox" name="sftpOnly" checked={form.sftpOnly} onChange={(e) => set('sftpOnly', e.target.checked)} />
            仅 SFTP（不打开终端）
          </label>
        </div>
        <div className="jump-toggle">
          <label>
            <input type="checkbox" checked={form.jumpEnabled} onChange={(e) => set('jumpEnabled', e.target.checked)} />
            使用跳板机（ProxyJump）
          </label>
        </div>
        {form.jumpEnabled && (
          <>
            <Field label="跳板机主机"><input placeholder="跳板机 IP 或域名" {...text('jumpHost')} /></Field>
            <div className="row">
              <Field label="端口"><input type="number" min={1} max={65535} {...text('jumpPort')} /></Field>
              <Field label="跳板机用户名"><input {...text('jumpUsername')} /></Field>
            </div>
            <div className="field">
              <span>跳板机认证</span>
              <div className="radios">
                <label><input type="radio" checked={form.jumpAuthType === 'password'} onChange={() => set('jumpAuthType', 'password')} />密码</label>
                <label><input type="radio" checked={form.jumpAuthType === 'key'} onChange={() => set('jumpAuthType', 'key')} />私钥</label>
              </div>
            </div>
            {form.jumpAuthType === 'password' ? (
              <Field label="跳板机密码"><input type="password" name="jumpPassword" placeholder={editing ? '留空则使用已保存密码（若已保存）' : ''} {...text('jumpPassword')} /></Field>
            ) : (
              <>
                <Field label="跳板机私钥">
                  <KeyPicker path={form.jumpKeyPath} placeholder="选择跳板机私钥" onBrowse={() => void pickKey('jumpKeyPath')} />
                </Field>
                <Field label="跳板机证书文件（可选）">
                  <KeyPicker path={form.jumpCertPath} name="jumpCertPath" placeholder="默认使用私钥旁的 -cert.pub 文件（若有）"
                    onBrowse={() => void pickKey('jumpCertPath')} onClear={() => set('jumpCertPath', '')} />
                </Field>
              </>
            )}
          </>
        )}
        <div className="field">
          <span>保存方式</span>
          {SAVE_OPTIONS.map(([value, title, description]) => (
            <label key={value} className={`save-card${form.saveOption === value ? ' selected' : ''}`}>
              <input type="radio" name="saveOption" checked={form.saveOption === value} onChange={() => set('saveOption', value)} />
              <div>
                <div className="save-title">{title}</div>
                <div className="save-desc">{description}</div>
              </div>
            </label>
          ))}
        </div>
        {localError && <div className="form-error">{localError}</div>}
        {error && (
          <div className="form-error" title={error}>
            {plainError(error)}
          </div>
        )}
        <div className="actions" ref={actions}>
          <button type="button" className="btn-secondary" onClick={onCancel}>取消</button>
          <button type="submit" className="btn-primary" disabled={connecting}>
            {connecting ? '连接中…' : editing ? '保存并连接' : '连接'}
          </button>
        </div>
      </form>
    </div>
  );
}
