import { describe, expect, it } from 'vitest';
import { labelParts, tabLabels } from './tabLabels';

const tab = (id: string, name: string) => ({ id, name, status: 'connected', terminal: { kind: 'shell' as const } });

describe('tab labels', () => {
  it('tells same-named tabs apart as their connection ids do', () => {
    expect(tabLabels([tab('web', 'web'), tab('db', 'db'), tab('web (2)', 'web'), tab('web (3)', 'web')])).toEqual(['web', 'db', 'web (2)', 'web (3)']);
    // After the first closed, the bridge hands its id out again; the labels follow the ids.
    expect(tabLabels([tab('web (2)', 'web'), tab('web', 'web')])).toEqual(['web (2)', 'web']);
    expect(tabLabels([tab('x1', 'web'), tab('x2', 'web')])).toEqual(['web', 'web (2)']);
    expect(tabLabels([tab('web (2)', 'web')])).toEqual(['web']);
  });

  it('keeps the number apart from the name, which a narrow tab may cut short', () => {
    expect(labelParts('web (2)', 'web')).toEqual(['web', ' (2)']);
    expect(labelParts('web', 'web')).toEqual(['web', '']);
    expect(labelParts('root@h', 'other')).toEqual(['root@h', '']);
  });
});
