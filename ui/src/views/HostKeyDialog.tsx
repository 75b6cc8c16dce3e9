import { useEffect, useState, type KeyboardEvent } from 'react';
import type { HostKeyAnswer, HostKeyPrompt } from '../bridge/types';
import { useEscapeCloses } from '../app/useEscapeCloses';
import {
  HOST_KEY_BUTTONS as B,
  editByHand,
  hostKeyExplanation,
  hostKeyTitle,
  hostLabel,
  recordedWhere,
  replaceWarning,
  type HostKeyStep,
} from './hostKeyText';

/**
 * Asks whether to trust a server's host key: a first use (trust and remember, once, cancel), or a
 * changed key (cancel, or replace after a second warning). Escape cancels; Enter never accepts a
 * changed key.
 */
export function HostKeyDialog({ prompt, onAnswer }: { prompt: HostKeyPrompt | null; onAnswer: (id: string, answer: HostKeyAnswer) => void }) {
  const [step, setStep] = useState<HostKeyStep>('ask');
  useEffect(() => setStep('ask'), [prompt]);
  const box = useEscapeCloses(prompt !== null, () => prompt && onAnswer(prompt.id, 'cancel'));
  if (!prompt) return null;
  const changed = prompt.recorded !== undefined;
  const answer = (a: HostKeyAnswer) => onAnswer(prompt.id, a);
  // A changed key is taken only by clicking: Enter on whichever button has the focus does nothing.
  const onKeyDown = (e: KeyboardEvent) => {
    if (changed && e.key === 'Enter') e.preventDefault();
  };

  return (
    <div className="modal-mask">
      <div ref={box} tabIndex={-1} className={`modal host-key-dialog${changed ? ' changed' : ''}`} role="alertdialog"
        aria-labelledby="host-key-title" onKeyDown={onKeyDown}>
        <h3 id="host-key-title">{hostKeyTitle(prompt)}</h3>
        <div className="host-key-host">{hostLabel(prompt)}</div>
        <p className="host-key-explanation">{hostKeyExplanation(prompt)}</p>
        <dl className="host-key-facts">
          {prompt.recorded && (
            <>
              <dt>记录的密钥</dt>
              <dd className="recorded-fingerprint"><span className="key-type">{prompt.recorded.keyType}</span> <code>{prompt.recorded.fingerprint}</code></dd>
              <dt>位置</dt>
              <dd className="recorded-where">{recordedWhere(prompt)}</dd>
            </>
          )}
          <dt>{changed ? '服务器出示的密钥' : '密钥类型'}</dt>
          <dd className="presented-type">{prompt.keyType}</dd>
          <dt>SHA256 指纹</dt>
          <dd className="presented-fingerprint"><code>{prompt.fingerprint}</code></dd>
        </dl>
        {changed && !prompt.recorded?.replaceable && <div className="form-error host-key-edit">{editByHand(prompt)}</div>}
        {step === 'confirm-replace' && <div className="form-error host-key-replace-warning">{replaceWarning(prompt)}</div>}
        <div className="actions">
          {!changed && (
            <>
              <button type="button" className="btn-secondary" name="cancel" onClick={() => answer('cancel')}>{B.cancel}</button>
              <button type="button" className="btn-secondary" name="once" onClick={() => answer('once')}>{B.once}</button>
              <button type="button" className="btn-primary" name="trust" autoFocus onClick={() => answer('trust')}>{B.trust}</button>
            </>
          )}
          {changed && step === 'ask' && (
            <>
              {prompt.recorded?.replaceable && (
                <button type="button" className="btn-danger" name="replace" onClick={() => setStep('confirm-replace')}>{B.replace}</button>
              )}
              <button type="button" className="btn-primary" name="cancel" autoFocus onClick={() => answer('cancel')}>{B.cancel}</button>
            </>
          )}
          {changed && step === 'confirm-replace' && (
            <>
              <button type="button" className="btn-secondary" name="back" autoFocus onClick={() => setStep('ask')}>{B.back}</button>
              <button type="button" className="btn-danger" name="confirm-replace" onClick={() => answer('replace')}>{B.confirmReplace}</button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
