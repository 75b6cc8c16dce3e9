import { useEffect, useRef, type WheelEvent } from 'react';
import type { Tab } from '../app/useTabs';
import { labelParts, tabLabels } from './tabLabels';

interface Props {
  tabs: Tab[];
  activeTabId: string | null;
  /** `at`: the time of the press that chose the tab. */
  onSelect: (id: string, at?: number) => void;
  onClose: (id: string) => void;
}

export function TabBar({ tabs, activeTabId, onSelect, onClose }: Props) {
  const bar = useRef<HTMLDivElement>(null);
  const labels = tabLabels(tabs);

  // The active tab is always in sight, however many tabs there are.
  useEffect(() => {
    const active = bar.current?.querySelector<HTMLElement>('.tab.active');
    active?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [activeTabId, tabs.length]);

  // A mouse has only a vertical wheel: it scrolls the row sideways.
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    if (e.deltaY === 0 || Math.abs(e.deltaX) > Math.abs(e.deltaY) || !bar.current) return;
    bar.current.scrollLeft += e.deltaY;
  };

  return (
    <div className="tab-bar" ref={bar} onWheel={onWheel}>
      {tabs.map((t, i) => {
        const [base, number] = labelParts(labels[i], t.name);
        return (
          <div
            key={t.id}
            className={`tab${t.id === activeTabId ? ' active' : ''}`}
            // The account and server tell apart tabs of one user name on different servers.
            title={t.target ? `${labels[i]}\n${t.target}` : labels[i]}
            // The keyboard stays with the terminal. The tab is chosen as the button goes down, with
            // the press's time: keys pressed after it belong to this tab, even those the web view
            // hands a busy page before the press (keyRouting).
            onMouseDown={(e) => {
              e.preventDefault();
              if (e.button === 0 && !(e.target as Element).closest('.tab-close')) onSelect(t.id, e.timeStamp);
            }}
            onClick={() => onSelect(t.id)}
          >
            <span className={`st-dot st-${t.status}`} />
            <span className="tab-name">
              <span className="tab-base">{base}</span>
              {number && <span className="tab-number">{number}</span>}
            </span>
            <button className="tab-close" title="关闭" onClick={(e) => { e.stopPropagation(); onClose(t.id); }}>×</button>
          </div>
        );
      })}
    </div>
  );
}
