import { useState } from 'react';

export interface Finder {
  findNext(text: string, incremental: boolean): boolean;
  findPrevious(text: string): boolean;
}

/** Find in the terminal's scrollback: Enter finds the next match, Shift+Enter the one before. */
export function FindBar({ finder, onClose }: { finder: Finder; onClose: () => void }) {
  const [text, setText] = useState('');
  const [missing, setMissing] = useState(false);
  const find = (value: string, back: boolean, incremental = false) => {
    if (!value) return setMissing(false);
    setMissing(!(back ? finder.findPrevious(value) : finder.findNext(value, incremental)));
  };
  return (
    <div className="find-bar" role="search">
      <input
        autoFocus
        className="find-input"
        placeholder="在输出中查找"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          find(e.target.value, false, true);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            find(text, e.shiftKey);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      {missing && <span className="find-missing">无匹配</span>}
      <button type="button" title="上一个 (Shift+Enter)" onClick={() => find(text, true)}>↑</button>
      <button type="button" title="下一个 (Enter)" onClick={() => find(text, false)}>↓</button>
      <button type="button" title="关闭 (Esc)" onClick={onClose}>×</button>
    </div>
  );
}
