import { useEffect, useState, type FormEvent } from 'react';
import { PROMPT_TITLES, type PromptAnswer, type PromptRequest } from '../app/secretPrompt';
import { useEscapeCloses } from '../app/useEscapeCloses';

const LABELS = { password: '密码', jumpPassword: '跳板机密码', passphrase: '私钥口令', jumpPassphrase: '跳板机私钥口令' } as const;

/** Asks for a secret a connection lacks; cancelling ends the connect without a message. */
export function PromptDialog({ prompt, onAnswer }: { prompt: PromptRequest | null; onAnswer: (answer: PromptAnswer) => void }) {
  const [secret, setSecret] = useState('');
  const [remember, setRemember] = useState(false);
  useEffect(() => {
    setSecret('');
    setRemember(false);
  }, [prompt]);
  useEscapeCloses(prompt !== null, () => onAnswer(null));
  if (!prompt) return null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    onAnswer({ secret, remember: prompt.canRemember && remember });
  };
  return (
    <div className="modal-mask" onMouseDown={(e) => e.target === e.currentTarget && onAnswer(null)}>
      <form className="modal prompt-dialog" onSubmit={submit}>
        <h3>{PROMPT_TITLES[prompt.kind]}</h3>
        <div className="prompt-target">{prompt.target}</div>
        <label className="field">
          <span>{LABELS[prompt.kind]}</span>
          <input type="password" name="secret" autoFocus autoComplete="off" value={secret} onChange={(e) => setSecret(e.target.value)} />
        </label>
        {prompt.canRemember && (
          <label className="remember">
            <input type="checkbox" name="remember" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
            记住密码
          </label>
        )}
        {prompt.error && <div className="form-error">{prompt.error}</div>}
        <div className="actions">
          <button type="button" className="btn-secondary" onClick={() => onAnswer(null)}>取消</button>
          <button type="submit" className="btn-primary">连接</button>
        </div>
      </form>
    </div>
  );
}
