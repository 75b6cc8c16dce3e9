import { lazyView } from './lazyView';

export const TerminalView = lazyView(() => import('../views/TerminalView').then((m) => m.TerminalView));
export const ConnectDialog = lazyView(() => import('../views/ConnectDialog').then((m) => m.ConnectDialog));
export const SftpPanel = lazyView(() => import('../views/SftpPanel').then((m) => m.SftpPanel));
