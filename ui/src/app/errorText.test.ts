import { describe, expect, it } from 'vitest';
import { connectionEndText, explainError, isConnectionLost, OS_ERROR_TEXT, plainError, SFTP_STATUS_TEXT, SSH_ERROR_TEXT } from './errorText';

describe('plainError', () => {
  it.each([
    // The tryout's texts.
    ['[Session(-43)] transport read', '网络连接已中断（读取数据失败）'],
    ['打开远程文件失败: [SFTP(2)] no such file', '打开远程文件失败：文件或文件夹不存在'],
    ['绑定本地端口失败: Address already in use (os error 98)', '绑定本地端口失败：地址已被占用（端口已被其他程序使用）'],
    ['Address already in use (os error 98)', '地址已被占用（端口已被其他程序使用）'],
    // Steps with causes of every origin.
    ['读取目录失败: [SFTP(3)] permission denied', '读取目录失败：没有权限'],
    ['读取目录失败: [Session(-13)] socket disconnect', '读取目录失败：服务器断开了连接'],
    ['创建本地文件失败: Permission denied (os error 13)', '创建本地文件失败：没有权限'],
    ['连接失败: Connection refused (os error 111)', '连接失败：连接被拒绝（对方端口未开放）'],
    ['连接失败: could not resolve to any addresses', '连接失败：主机名没有对应的地址'],
    ['连接失败: failed to lookup address information: Name or service not known', '连接失败：无法解析主机名'],
    ['密码认证失败: [Session(-18)] Authentication failed (username/password)', '密码认证失败：认证失败（用户名、密码或密钥不被接受）'],
    ['执行快捷命令失败：发送数据失败: [Session(-7)] Unable to send', '执行快捷命令失败：发送数据失败：发送数据失败，网络连接已中断'],
    // Unknown codes and texts of our own stay as they are.
    ['[SFTP(99)] unknown error', '[SFTP(99)] unknown error'],
    ['[Session(-999)] something new', '[Session(-999)] something new'],
    ['Strange failure (os error 4095)', 'Strange failure (os error 4095)'],
    ['连接不存在', '连接不存在'],
    ['传输已取消', '传输已取消'],
  ])('%s', (raw, shown) => {
    expect(plainError(raw)).toBe(shown);
  });

  it('has a Chinese text for every SFTP status the protocol defines', () => {
    for (let status = 1; status <= 21; status += 1) {
      expect(SFTP_STATUS_TEXT[status], `status ${status}`).toMatch(/[\u4e00-\u9fff]/);
      expect(plainError(`[SFTP(${status})] anything`)).toBe(SFTP_STATUS_TEXT[status]);
    }
  });

  it('leaves no Latin words in the mapped texts', () => {
    for (const table of [SFTP_STATUS_TEXT, SSH_ERROR_TEXT, OS_ERROR_TEXT]) {
      for (const [code, text] of Object.entries(table)) expect(text, code).not.toMatch(/\b(?!SSH|SFTP|SCP)[A-Za-z]{3,}\b/);
    }
  });
});

describe('explainError', () => {
  it('keeps the original when it rewords', () => {
    expect(explainError(new Error('[SFTP(2)] no such file'))).toEqual({ text: '文件或文件夹不存在', original: '[SFTP(2)] no such file' });
  });
  it('has no original when nothing changed', () => {
    expect(explainError('连接不存在')).toEqual({ text: '连接不存在', original: '' });
  });
});

describe('isConnectionLost', () => {
  it.each([
    ['[Session(-43)] transport read', true],
    ['读取目录失败: [Session(-13)] socket disconnect', true],
    ['发送数据失败: [Session(-7)] Unable to send', true],
    ['[SFTP(7)] connection lost', true],
    ['复制文件失败: Broken pipe (os error 32)', true],
    ['[SFTP(2)] no such file', false],
    ['[Session(-21)] Channel open failure', false],
    ['连接不存在', false],
  ])('%s', (text, lost) => {
    expect(isConnectionLost(text)).toBe(lost);
  });
});

describe('connectionEndText', () => {
  it('says a failed read lost the connection, with the cause in plain words', () => {
    expect(connectionEndText('[Session(-43)] transport read')).toEqual({ title: '连接已断开', cause: '网络连接已中断（读取数据失败）' });
  });
  it('says a shell the server ended was closed', () => {
    expect(connectionEndText(undefined)).toEqual({ title: '连接已关闭', cause: '' });
  });
});
