import type { Tab } from '../app/useTabs';

/**
 * The text each tab shows: its name, or, where several open tabs share a name, the connection id,
 * which the bridge already makes unique as "name (2)", "name (3)"; an id of another form gets the
 * tab's place among its namesakes.
 */
export function tabLabels(tabs: Tab[]): string[] {
  const count = new Map<string, number>();
  for (const t of tabs) count.set(t.name, (count.get(t.name) ?? 0) + 1);
  const seen = new Map<string, number>();
  return tabs.map((t) => {
    const n = (seen.get(t.name) ?? 0) + 1;
    seen.set(t.name, n);
    if ((count.get(t.name) ?? 0) < 2) return t.name;
    const idSaysIt = t.id === t.name || (t.id.startsWith(`${t.name} (`) && /^\d+\)$/.test(t.id.slice(t.name.length + 2)));
    if (idSaysIt) return t.id;
    return n === 1 ? t.name : `${t.name} (${n})`;
  });
}

/**
 * A label as the name and what follows it (" (2)"): a narrow tab cuts the name short but keeps the
 * number that tells namesakes apart.
 */
export function labelParts(label: string, name: string): [string, string] {
  return label.startsWith(name) ? [name, label.slice(name.length)] : [label, ''];
}
