import { render, screen } from '@testing-library/react';
import { App } from './App';

it('shows the welcome text with no tabs open', () => {
  render(<App />);
  expect(screen.getByText('OmbrelSSH Tarvel')).toBeTruthy();
  expect(document.querySelector('.welcome')?.textContent).toContain('左侧「新建连接」或双击已保存会话开始');
});
