import { describe, expect, it } from 'vitest';
import { buildTunnelRequest, checkTunnelForm, dynamicHint, forwardAddress, INITIAL_TUNNEL_FORM, statusChip, type TunnelForm } from './tunnelForm';

const form = (over: Partial<TunnelForm>): TunnelForm => ({ ...INITIAL_TUNNEL_FORM, ...over });

describe('tunnel form checks, in their order', () => {
  it.each([
    [{ listenHost: '   ', listenPort: 'x', targetHost: '' }, '监听地址不能为空'],
    [{ listenHost: '', listenPort: '8080' }, '监听地址不能为空'],
    [{ listenPort: '' }, '监听端口不合法（1-65535）'],
    [{ listenPort: '   ' }, '监听端口不合法（1-65535）'],
    [{ listenPort: '0' }, '监听端口不合法（1-65535）'],
    [{ listenPort: '65536' }, '监听端口不合法（1-65535）'],
    [{ listenPort: '80.5' }, '监听端口不合法（1-65535）'],
    [{ listenPort: 'abc', targetHost: '' }, '监听端口不合法（1-65535）'],
    [{ listenPort: '8080', targetHost: ' ', targetPort: '' }, '目标地址不能为空'],
    [{ listenPort: '8080', targetHost: 'db', targetPort: '' }, '目标端口不合法（1-65535）'],
    [{ listenPort: '8080', targetHost: 'db', targetPort: '70000' }, '目标端口不合法（1-65535）'],
    [{ type: 'remote', listenPort: '9000', targetHost: '', targetPort: '80' }, '目标地址不能为空'],
    [{ listenPort: ' 8080 ', targetHost: 'db', targetPort: '5432' }, ''],
    [{ listenPort: '1', targetHost: 'db', targetPort: '65535' }, ''],
    // A dynamic forward has no target to check.
    [{ type: 'dynamic', listenPort: '1080', targetHost: '', targetPort: 'junk' }, ''],
    [{ type: 'dynamic', listenPort: '' }, '监听端口不合法（1-65535）'],
  ] as Array<[Partial<TunnelForm>, string]>)('%j gives %j', (over, message) => {
    expect(checkTunnelForm(form(over))).toBe(message);
  });
});

describe('tunnel request', () => {
  it.each([
    [{ listenHost: ' 0.0.0.0 ', listenPort: ' 8080 ', targetHost: ' db.internal ', targetPort: '5432' },
      { type: 'local', listenHost: '0.0.0.0', listenPort: 8080, targetHost: 'db.internal', targetPort: 5432 }],
    [{ type: 'remote', listenPort: '9000', targetHost: 'localhost', targetPort: '3000' },
      { type: 'remote', listenHost: '127.0.0.1', listenPort: 9000, targetHost: 'localhost', targetPort: 3000 }],
    // Targets typed before switching to dynamic are not sent.
    [{ type: 'dynamic', listenPort: '1080', targetHost: 'db', targetPort: '5432' },
      { type: 'dynamic', listenHost: '127.0.0.1', listenPort: 1080 }],
  ] as Array<[Partial<TunnelForm>, object]>)('%j becomes %j', (over, request) => {
    expect(buildTunnelRequest(form(over))).toEqual(request);
  });
});

describe('what the dialog shows', () => {
  it.each([
    [{ listenHost: '', listenPort: '' }, '动态转发在本机开放 SOCKS5 代理，浏览器/应用指向 127.0.0.1:端口 即可。'],
    [{ listenHost: '0.0.0.0', listenPort: '10' }, '动态转发在本机开放 SOCKS5 代理，浏览器/应用指向 0.0.0.0:10 即可。'],
  ] as Array<[Partial<TunnelForm>, string]>)('the dynamic hint for %j', (over, hint) => {
    expect(dynamicHint(form({ type: 'dynamic', ...over }))).toBe(hint);
  });

  it('writes addresses and chips', () => {
    expect(forwardAddress({ type: 'local', listenHost: '127.0.0.1', listenPort: 8080, targetHost: 'db', targetPort: 5432 })).toBe(
      '127.0.0.1:8080 → db:5432',
    );
    expect(forwardAddress({ type: 'dynamic', listenHost: '127.0.0.1', listenPort: 1080, targetHost: null, targetPort: null })).toBe(
      '127.0.0.1:1080（SOCKS5 代理）',
    );
    expect(['running', 'listener-failed', 'connection-lost', 'server-refused', 'stopped'].map((s) => statusChip(s).text)).toEqual(['运行中', '错误', '错误', '错误', '错误']);
  });
  it('shows the server\'s reason for a refusal', () => {
    expect(statusChip('server-refused', 'Channel open failure (administratively prohibited): open failed').title).toBe(
      '服务器拒绝转发: Channel open failure (administratively prohibited): open failed',
    );
  });
});
