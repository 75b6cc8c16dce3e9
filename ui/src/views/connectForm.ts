import type { AuthType, ConnectionRequest, SavedSession } from '../bridge/api';
import type { SaveOption } from '../app/useConnectFlow';

export interface ConnectForm {
  name: string;
  host: string;
  port: string;
  username: string;
  authType: AuthType;
  password: string;
  keyPath: string;
  /** An OpenSSH certificate of the key (optional). */
  certPath: string;
  passphrase: string;
  group: string;
  saveOption: SaveOption;
  jumpEnabled: boolean;
  jumpHost: string;
  jumpPort: string;
  jumpUsername: string;
  jumpAuthType: AuthType;
  jumpPassword: string;
  jumpKeyPath: string;
  /** "仅 SFTP": no terminal. */
  sftpOnly: boolean;
  jumpCertPath: string;
}

export const NEW_FORM: ConnectForm = {
  name: '', host: '', port: '22', username: 'root', authType: 'password', password: '', keyPath: '', certPath: '', passphrase: '',
  group: '', saveOption: 'none', jumpEnabled: false, jumpHost: '', jumpPort: '22', jumpUsername: 'root',
  jumpAuthType: 'password', jumpPassword: '', jumpKeyPath: '', jumpCertPath: '', sftpOnly: false,
};

export function formFor(editing: SavedSession | null): ConnectForm {
  if (!editing) return { ...NEW_FORM };
  const jump = editing.jumpHost;
  return {
    ...NEW_FORM,
    name: editing.name,
    host: editing.host,
    username: editing.username,
    authType: editing.authType,
    port: String(editing.port),
    keyPath: editing.privateKeyPath ?? '',
    certPath: editing.certificatePath ?? '',
    group: editing.group ?? '',
    jumpEnabled: !!jump,
    jumpHost: jump?.host ?? '',
    jumpPort: jump ? String(jump.port) : '22',
    jumpUsername: jump?.username ?? 'root',
    jumpAuthType: jump?.authType ?? 'password',
    jumpKeyPath: jump?.privateKeyPath ?? '',
    sftpOnly: editing.sftpOnly === true,
    jumpCertPath: jump?.certificatePath ?? '',
    // A session whose secrets are stored starts where it was left: saving it unchanged keeps them
    // (the empty fields mean "the stored ones"), and only choosing "no-pass" removes them.
    saveOption: editing.savePassword ? 'with-pass' : 'no-pass',
  };
}

/** A port text is valid when it reads as a whole number from 1 to 65535 (empty reads as 0). */
export function validPort(text: string): boolean {
  const n = Number(text.trim());
  return Number.isInteger(n) && n >= 1 && n <= 65535;
}

function portNumber(text: string): number {
  const n = Number(text);
  return !n || Number.isNaN(n) ? 22 : n;
}

const blank = (s: string) => s.trim() === '';

/** The first failing check's message, or empty text when the form may be submitted. */
export function checkForm(f: ConnectForm): string {
  if (blank(f.host)) return '主机地址不能为空';
  if (!validPort(f.port)) return '端口不合法（1-65535）';
  if (blank(f.username)) return '用户名不能为空';
  if (f.authType === 'key' && blank(f.keyPath)) return '请选择私钥文件';
  if (f.jumpEnabled) {
    if (blank(f.jumpHost)) return '跳板机主机地址不能为空';
    if (!validPort(f.jumpPort)) return '跳板机端口不合法（1-65535）';
    if (blank(f.jumpUsername)) return '跳板机用户名不能为空';
    if (f.jumpAuthType === 'key' && blank(f.jumpKeyPath)) return '请选择跳板机私钥文件';
  }
  return '';
}

export function buildRequest(f: ConnectForm): ConnectionRequest {
  const request: ConnectionRequest = {
    host: f.host.trim(),
    port: portNumber(f.port),
    username: f.username.trim(),
    authType: f.authType,
  };
  if (f.authType === 'password') request.password = f.password;
  if (f.authType === 'key') {
    request.privateKeyPath = f.keyPath;
    if (f.passphrase) request.passphrase = f.passphrase;
    if (!blank(f.certPath)) request.certificatePath = f.certPath;
  }
  if (f.jumpEnabled && !blank(f.jumpHost)) {
    request.jumpHost = {
      host: f.jumpHost.trim(),
      port: portNumber(f.jumpPort),
      username: f.jumpUsername.trim() || 'root',
      authType: f.jumpAuthType,
    };
    if (f.jumpAuthType === 'password') request.jumpHost.password = f.jumpPassword;
    else {
      request.jumpHost.privateKeyPath = f.jumpKeyPath;
      if (!blank(f.jumpCertPath)) request.jumpHost.certificatePath = f.jumpCertPath;
    }
  }
  if (f.sftpOnly) request.sftpOnly = true;
  return request;
}

export function displayName(f: ConnectForm): string {
  return f.name.trim() || `${f.username.trim()}@${f.host.trim()}`;
}
