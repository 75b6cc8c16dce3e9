import type { TunnelRequest } from '../bridge/api';
import { validPort } from './connectForm';

export type TunnelKind = 'local' | 'remote' | 'dynamic';

/** The tunnels dialog's form: everything but the kind as typed. */
export interface TunnelForm {
  type: TunnelKind;
  listenHost: string;
  listenPort: string;
  targetHost: string;
  targetPort: string;
}

export const INITIAL_TUNNEL_FORM: TunnelForm = { type: 'local', listenHost: '127.0.0.1', listenPort: '', targetHost: '', targetPort: '' };

export const KINDS: Array<{ type: TunnelKind; label: string; option: string }> = [
  { type: 'local', label: '本地转发 (-L)', option: '本地转发（访问远程内网服务）' },
  { type: 'remote', label: '远程转发 (-R)', option: '远程转发（把本地服务暴露给远程）' },
  { type: 'dynamic', label: '动态转发 (-D SOCKS5)', option: '动态转发（SOCKS5 代理）' },
];

export function kindLabel(type: string): string {
  return KINDS.find((k) => k.type === type)?.label ?? type;
}

const blank = (text: string) => text.trim() === '';

/** The first check the form fails, in order, or "" when it may be sent. */
export function checkTunnelForm(form: TunnelForm): string {
  if (blank(form.listenHost)) return '监听地址不能为空';
  if (!validPort(form.listenPort)) return '监听端口不合法（1-65535）';
  if (form.type !== 'dynamic' && blank(form.targetHost)) return '目标地址不能为空';
  if (form.type !== 'dynamic' && !validPort(form.targetPort)) return '目标端口不合法（1-65535）';
  return '';
}

/** The request for a form that passed its checks; a dynamic forward carries no target. */
export function buildTunnelRequest(form: TunnelForm): TunnelRequest {
  const request: TunnelRequest = {
    type: form.type,
    listenHost: form.listenHost.trim() || '127.0.0.1',
    listenPort: Number(form.listenPort.trim()),
  };
  if (form.type !== 'dynamic') {
    request.targetHost = form.targetHost.trim();
    request.targetPort = Number(form.targetPort.trim());
  }
  return request;
}

/** The hint under a dynamic forward's listen fields, following them as they are typed. */
export function dynamicHint(form: TunnelForm): string {
  return `动态转发在本机开放 SOCKS5 代理，浏览器/应用指向 ${form.listenHost || '127.0.0.1'}:${form.listenPort || '端口'} 即可。`;
}

/** A listed forward or a saved one. */
interface ForwardLike {
  type: string;
  listenHost: string;
  listenPort: number;
  targetHost?: string | null;
  targetPort?: number | null;
}

/** "listen → target" of a listed or saved forward; a dynamic one names itself a SOCKS5 proxy. */
export function forwardAddress(t: ForwardLike): string {
  const listen = `${t.listenHost}:${t.listenPort}`;
  return t.type === 'dynamic' ? `${listen}（SOCKS5 代理）` : `${listen} → ${t.targetHost}:${t.targetPort}`;
}

/** The state chip's text, and a tooltip saying why a forward stopped. */
export function statusChip(status: string, reason?: string): { text: string; title: string } {
  if (status === 'running') return { text: '运行中', title: '正在接受连接' };
  if (status === 'listener-failed') return { text: '错误', title: '监听已停止' };
  if (status === 'connection-lost') return { text: '错误', title: '所在的 SSH 连接已断开' };
  if (status === 'server-refused') return { text: '错误', title: `服务器拒绝转发${reason ? `: ${reason}` : ''}` };
  return { text: '错误', title: status };
}

/** Whether two requests name the same forward (saved forwards are kept once). */
export function sameForward(a: TunnelRequest, b: TunnelRequest): boolean {
  return a.type === b.type && forwardAddress(a) === forwardAddress(b);
}
