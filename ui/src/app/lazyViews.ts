import { lazyView } from './lazyView';

// The views that load on first use (see lazyView): the terminal with xterm.js, and every dialog.
export const TerminalView = lazyView(() => import('../views/TerminalView').then((m) => m.TerminalView));
export const ConnectDialog = lazyView(() => import('../views/ConnectDialog').then((m) => m.ConnectDialog));
export const HostKeyDialog = lazyView(() => import('../views/HostKeyDialog').then((m) => m.HostKeyDialog));
export const PromptDialog = lazyView(() => import('../views/PromptDialog').then((m) => m.PromptDialog));
export const TerminalRefused = lazyView(() => import('../views/TerminalRefused').then((m) => m.TerminalRefused));
export const SftpPanel = lazyView(() => import('../views/SftpPanel').then((m) => m.SftpPanel));
export const SettingsDialog = lazyView(() => import('../views/SettingsDialog').then((m) => m.SettingsDialog));
export const UpdateDialog = lazyView(() => import('../views/UpdateDialog').then((m) => m.UpdateDialog));
export const TunnelsDialog = lazyView(() => import('../views/TunnelsDialog').then((m) => m.TunnelsDialog));
export const QuickCommandsDialog = lazyView(() => import('../views/QuickCommandsDialog').then((m) => m.QuickCommandsDialog));
export const BatchCommandDialog = lazyView(() => import('../views/BatchCommandDialog').then((m) => m.BatchCommandDialog));
