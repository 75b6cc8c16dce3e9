import type { HostKeyPrompt } from '../bridge/types';

/** The labels of the host-key dialog's buttons. */
export const HOST_KEY_BUTTONS = {
  trust: '信任并记住',
  once: '仅本次',
  cancel: '取消',
  replace: '替换记录的密钥…',
  confirmReplace: '确认替换并连接',
  back: '返回',
} as const;

/** How the dialog names a server: "host:port", IPv6 addresses in brackets. */
export function hostLabel(prompt: Pick<HostKeyPrompt, 'host' | 'port'>): string {
  const host = prompt.host.includes(':') ? `[${prompt.host}]` : prompt.host;
  return `${host}:${prompt.port}`;
}

export function hostKeyTitle(prompt: HostKeyPrompt): string {
  const who = prompt.jumpHost ? '跳板机' : '服务器';
  return prompt.recorded ? `警告：${who}的主机密钥已变更` : `首次连接此${who}`;
}

/** The lines the dialog explains itself with. */
export function hostKeyExplanation(prompt: HostKeyPrompt): string {
  if (!prompt.recorded)
    return '这台主机的密钥未曾记录。请与服务器管理员核对下面的指纹，一致时才继续连接。';
  return '服务器出示的密钥与记录的不同。可能是服务器重装或更换了密钥，也可能有人正在冒充这台服务器（中间人攻击）。在确认原因之前不要连接。';
}

/** Where the recorded key stands, and what the user can do about it. */
export function recordedWhere(prompt: HostKeyPrompt): string {
  const r = prompt.recorded;
  if (!r) return '';
  return `记录于 ${r.file} 第 ${r.line} 行`;
}

/** For a key the program cannot replace: which file and line to edit. */
export function editByHand(prompt: HostKeyPrompt): string {
  const r = prompt.recorded;
  if (!r || r.replaceable) return '';
  return `本程序不修改此文件。若确知服务器的密钥已更换，请编辑 ${r.file} 第 ${r.line} 行（换成新密钥或删除该行）后重新连接。`;
}

/** The second, explicit warning before a recorded key is replaced. */
export function replaceWarning(prompt: HostKeyPrompt): string {
  return `确定用服务器出示的密钥 ${prompt.fingerprint} 替换记录的密钥吗？只有在确知 ${hostLabel(prompt)} 的密钥已被有意更换时才这样做；否则你的密码可能被冒充者截获。`;
}

/** The dialog's step: the question, or the confirmation of a replacement. */
export type HostKeyStep = 'ask' | 'confirm-replace';
