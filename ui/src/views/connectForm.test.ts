import { describe, expect, it } from 'vitest';
import { buildRequest, checkForm, displayName, formFor, NEW_FORM, type ConnectForm } from './connectForm';

const form = (extra: Partial<ConnectForm>): ConnectForm => ({ ...NEW_FORM, host: 'h', ...extra });

describe('connection form', () => {
  it.each<[Partial<ConnectForm>, string]>([
    [{ host: '   ' }, '主机地址不能为空'],
    [{ host: ' ', port: '' }, '主机地址不能为空'],
    [{ port: '' }, '端口不合法（1-65535）'],
    [{ port: '65536' }, '端口不合法（1-65535）'],
    [{ port: '2.5' }, '端口不合法（1-65535）'],
    [{ port: 'abc', username: '' }, '端口不合法（1-65535）'],
    [{ username: ' ' }, '用户名不能为空'],
    [{ authType: 'key', password: 'typed earlier' }, '请选择私钥文件'],
    [{ authType: 'key', jumpEnabled: true }, '请选择私钥文件'],
    [{ jumpEnabled: true }, '跳板机主机地址不能为空'],
    [{ jumpEnabled: true, jumpHost: 'j', jumpPort: '0' }, '跳板机端口不合法（1-65535）'],
    [{ jumpEnabled: true, jumpHost: 'j', jumpUsername: '' }, '跳板机用户名不能为空'],
    [{ jumpEnabled: true, jumpHost: 'j', jumpAuthType: 'key' }, '请选择跳板机私钥文件'],
    [{ port: ' 22 ' }, ''],
  ])('checks %j in order', (extra, message) => {
    expect(checkForm(form(extra))).toBe(message);
  });

  it('builds the request from what the chosen method uses', () => {
    expect(buildRequest(form({ host: ' h ', username: ' u ', password: ' p ', jumpHost: 'ignored' }))).toEqual({
      host: 'h', port: 22, username: 'u', authType: 'password', password: ' p ',
    });
    expect(
      buildRequest(form({ authType: 'key', keyPath: '/k', password: 'x', passphrase: 'pp', port: '2222',
        jumpEnabled: true, jumpHost: ' j ', jumpPort: '', jumpUsername: ' ', jumpAuthType: 'key', jumpKeyPath: '/jk' })),
    ).toEqual({
      host: 'h', port: 2222, username: 'root', authType: 'key', privateKeyPath: '/k', passphrase: 'pp',
      jumpHost: { host: 'j', port: 22, username: 'root', authType: 'key', privateKeyPath: '/jk' },
    });
    expect(buildRequest(form({ password: 'p', sftpOnly: true }))).toEqual({
      host: 'h', port: 22, username: 'root', authType: 'password', password: 'p', sftpOnly: true,
    });
  });

  it('sends a certificate only with a key, and none when its field is blank', () => {
    const keyed = { authType: 'key' as const, keyPath: '/k', jumpEnabled: true, jumpHost: 'j', jumpAuthType: 'key' as const, jumpKeyPath: '/jk' };
    expect(buildRequest(form({ ...keyed, certPath: '/k-cert.pub', jumpCertPath: '/jk-cert.pub' }))).toMatchObject({
      certificatePath: '/k-cert.pub', jumpHost: { certificatePath: '/jk-cert.pub' },
    });
    const blank = buildRequest(form({ ...keyed, certPath: ' ', jumpCertPath: '' }));
    expect(blank).not.toHaveProperty('certificatePath');
    expect(blank.jumpHost).not.toHaveProperty('certificatePath');
    const password = buildRequest(form({ certPath: '/c', jumpEnabled: true, jumpHost: 'j', jumpCertPath: '/jc' }));
    expect(password).not.toHaveProperty('certificatePath');
    expect(password.jumpHost).not.toHaveProperty('certificatePath');
  });

  it('names the connection after user and host when no name is given', () => {
    expect(displayName(form({ host: ' h ', username: ' u ' }))).toBe('u@h');
    expect(displayName(form({ name: ' prod ' }))).toBe('prod');
  });

  it('fills an edit form with empty secret fields, starting at "with-pass" only when secrets are stored', () => {
    const saved = { id: 'i', name: 'n', host: 'h', port: 2200, username: 'u', authType: 'key' as const, privateKeyPath: '/k',
      certificatePath: '/c', savePassword: true, createdAt: 1, updatedAt: 2,
      jumpHost: { host: 'j', port: 23, username: 'ju', authType: 'password' as const } };
    expect(formFor(saved)).toMatchObject({ port: '2200', keyPath: '/k', certPath: '/c', saveOption: 'with-pass', password: '', passphrase: '',
      jumpEnabled: true, jumpHost: 'j', jumpPort: '23', jumpUsername: 'ju', jumpPassword: '', jumpCertPath: '' });
    expect(formFor({ ...saved, savePassword: false }).saveOption).toBe('no-pass');
    expect(formFor(saved).sftpOnly).toBe(false);
    expect(formFor({ ...saved, sftpOnly: true }).sftpOnly).toBe(true);
  });
});
