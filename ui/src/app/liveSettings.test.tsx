// Settings saved in the dialog reach what is already open: the page's theme, and every open terminal.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { fakeBackend } from '../test/fakeBackend';
import { terminals } from '../test/fakeTerminal';
import { preloadViews } from './lazyView';

vi.mock('@xterm/xterm', async () => ({ Terminal: (await import('../test/fakeTerminal')).FakeTerminal }));
vi.mock('@xterm/addon-fit', async () => ({ FitAddon: (await import('../test/fakeTerminal')).FakeFit }));

const flush = () => act(async () => {});

function connect(host: string) {
  fireEvent.click(screen.getByText('＋ 新建连接'));
  const field = document.querySelector('.connect-dialog input[name="host"]') as HTMLInputElement;
  fireEvent.change(field, { target: { value: host } });
  fireEvent.submit(document.querySelector('.connect-dialog')!);
}

beforeEach(() => {
  terminals.length = 0;
  document.documentElement.removeAttribute('data-theme');
});

// The shell's views load on first use; here they are loaded before the first render.
beforeAll(() => preloadViews());

describe('settings applied where they show', () => {
  it('a save applies the theme at once and the font, family, scrollback and cursor to every open terminal', async () => {
    let n = 0;
    const b = fakeBackend({
      connect: () => `c${++n}`,
      get_backend_config: {},
      save_settings: (a: { settings: unknown }) => a.settings,
    });
    render(<App api={b.api} />);
    await flush();
    connect('h1');
    await flush();
    connect('h2');
    await flush();
    expect(terminals).toHaveLength(2);
    expect(terminals[0].options).toMatchObject({ fontSize: 13, theme: { background: '#1e1f26' } });

    fireEvent.click(screen.getByText('设置'));
    await flush();
    fireEvent.click(screen.getByText('浅色'));
    fireEvent.change(document.querySelector('input[type="range"]')!, { target: { value: '20' } });
    fireEvent.change(document.querySelector('input[placeholder*="Cascadia"]')!, { target: { value: 'DejaVu Sans Mono' } });
    fireEvent.change([...document.querySelectorAll('input[type="number"]')][0], { target: { value: '800' } });
    fireEvent.click(screen.getByText('竖线'));
    fireEvent.click(screen.getByLabelText('光标闪烁'));
    expect(terminals[0].options.fontSize).toBe(13);
    expect(terminals[0].options).toMatchObject({ cursorStyle: 'block', cursorBlink: true });
    expect(document.documentElement.getAttribute('data-theme')).toBeNull();
    const resizes = b.called('resize').length;

    fireEvent.click(screen.getByText('保存设置'));
    await flush();
    await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    for (const t of terminals) {
      expect(t.options).toMatchObject({
        fontSize: 20,
        fontFamily: 'DejaVu Sans Mono',
        scrollback: 800,
        theme: { background: '#ffffff' },
        cursorStyle: 'bar',
        cursorBlink: false,
      });
      expect(t.disposed).toBe(false);
    }
    // The active terminal is refitted and its size reported again.
    expect(b.called('resize').length).toBeGreaterThan(resizes);
    expect(terminals).toHaveLength(2);
  });
});
