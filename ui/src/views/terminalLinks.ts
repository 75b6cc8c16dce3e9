import { WebLinksAddon } from '@xterm/addon-web-links';
import type { Api } from '../bridge/api';

/** Web addresses printed in a terminal open in the user's browser on Ctrl+click (a plain click
 * selects text as usual). */
export function webLinks(api: Api): WebLinksAddon {
  return new WebLinksAddon((event, uri) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    api.openExternal(uri).catch((err) => console.error('[TerminalView] 打开链接失败：', err));
  });
}
