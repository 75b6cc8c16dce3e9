import { describe, expect, it } from 'vitest';
import type { HostKeyPrompt } from '../bridge/types';
import { editByHand, hostKeyExplanation, hostKeyTitle, hostLabel, recordedWhere, replaceWarning } from './hostKeyText';

const first: HostKeyPrompt = { id: 'p', connId: 'c', host: '10.0.0.5', port: 2222, jumpHost: false, keyType: 'ssh-ed25519', fingerprint: 'SHA256:new' };
const changed: HostKeyPrompt = {
  ...first,
  recorded: { keyType: 'ssh-ed25519', fingerprint: 'SHA256:old', file: '/data/known_hosts', line: 3, replaceable: true },
};
const elsewhere: HostKeyPrompt = { ...changed, recorded: { ...changed.recorded!, file: '/root/.ssh/known_hosts', line: 7, replaceable: false } };

describe('host-key dialog texts', () => {
  it.each([
    ['a first use', first, '首次连接此服务器'],
    ["a jump host's first use", { ...first, jumpHost: true }, '首次连接此跳板机'],
    ['a changed key', changed, '警告：服务器的主机密钥已变更'],
    ["a jump host's changed key", { ...changed, jumpHost: true }, '警告：跳板机的主机密钥已变更'],
  ])('titles %s', (_, prompt, title) => {
    expect(hostKeyTitle(prompt)).toBe(title);
  });

  it.each([
    ['a name', { host: 'example.org', port: 22 }, 'example.org:22'],
    ['an IPv6 address in brackets', { host: '::1', port: 2222 }, '[::1]:2222'],
  ])('names the host: %s', (_, where, label) => {
    expect(hostLabel(where)).toBe(label);
  });

  it('says where the recorded key is, and only for a changed key', () => {
    expect(recordedWhere(changed)).toBe('记录于 /data/known_hosts 第 3 行');
    expect(recordedWhere(first)).toBe('');
  });

  it('names the file and line to edit only when the program cannot replace the key', () => {
    expect(editByHand(elsewhere)).toContain('/root/.ssh/known_hosts 第 7 行');
    expect(editByHand(changed)).toBe('');
    expect(editByHand(first)).toBe('');
  });

  it('warns of an impostor for a changed key, and asks to compare the fingerprint on first use', () => {
    expect(hostKeyExplanation(changed)).toContain('冒充');
    expect(hostKeyExplanation(first)).toContain('核对');
    expect(replaceWarning(changed)).toContain('SHA256:new');
    expect(replaceWarning(changed)).toContain('10.0.0.5:2222');
  });
});
