import type { Tab } from '../app/useTabs';

interface Props {
  tabs: Tab[];
  activeTabId: string | null;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
}

export function TabBar({ tabs, activeTabId, onSelect, onClose }: Props) {
  return (
    <div className="tab-bar">
      {tabs.map((t) => (
        <div key={t.id} className={`tab${t.id === activeTabId ? ' active' : ''}`} onClick={() => onSelect(t.id)}>
          <span className={`st-dot st-${t.status}`} />
          <span className="tab-name">{t.name}</span>
          <button className="tab-close" title="关闭" onClick={(e) => { e.stopPropagation(); onClose(t.id); }}>×</button>
        </div>
      ))}
    </div>
  );
}
