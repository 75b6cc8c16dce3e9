/** The text of a rejection: an error's message, otherwise the value as text. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/**
 * The cause behind a phrase the page already shows: the backend names the failed step with the same
 * words ("连接失败: Connection refused"), so the page's "连接失败：" would otherwise say it twice.
 */
export function causeAfter(phrase: string, text: string): string {
  for (const colon of [': ', '：', ':']) {
    if (text.startsWith(phrase + colon)) return text.slice(phrase.length + colon.length).trimStart();
  }
  return text;
}

// The backend's error texts keep the words they were made with: a step in Chinese, then the cause as
// the SSH library, the SFTP server or the operating system gave it ("[SFTP(2)] no such file",
// "Address already in use (os error 98)"). The page shows the cause in plain Chinese by its code and
// keeps the original beside it (a tooltip, a detail line, the console).

/** SFTP status codes (the server's answer to a request). */
export const SFTP_STATUS_TEXT: Record<number, string> = {
  1: '已到文件末尾',
  2: '文件或文件夹不存在',
  3: '没有权限',
  4: '服务器执行失败',
  5: '服务器无法理解此请求',
  6: '没有连接',
  7: '连接已断开',
  8: '服务器不支持此操作',
  9: '文件句柄无效',
  10: '路径不存在',
  11: '文件已存在',
  12: '存储只读，无法写入',
  13: '服务器上没有存储介质',
  14: '服务器磁盘空间不足',
  15: '超出磁盘配额',
  16: '未知的用户或组',
  17: '文件被锁定',
  18: '文件夹不为空',
  19: '不是文件夹',
  20: '文件名无效',
  21: '符号链接循环',
};

/** libssh2's error numbers; those of a connection that has gone say so. */
export const SSH_ERROR_TEXT: Record<number, string> = {
  [-1]: '无法建立 SSH 会话',
  [-2]: '未收到服务器的 SSH 标识（对方可能不是 SSH 服务或已关闭连接）',
  [-3]: '无法发送 SSH 标识',
  [-4]: '数据校验失败',
  [-5]: '密钥交换失败',
  [-6]: '内存不足',
  [-7]: '发送数据失败，网络连接已中断',
  [-8]: '密钥交换失败',
  [-9]: '等待服务器超时',
  [-10]: '主机密钥初始化失败',
  [-11]: '主机密钥签名校验失败',
  [-12]: '数据解密失败',
  [-13]: '服务器断开了连接',
  [-14]: '协议错误',
  [-15]: '密码已过期',
  [-16]: '无法读取密钥文件',
  [-17]: '服务器不支持此认证方式',
  [-18]: '认证失败（用户名、密码或密钥不被接受）',
  [-19]: '公钥验证失败',
  [-20]: '通道数据顺序错误',
  [-21]: '服务器未能打开通道',
  [-22]: '服务器拒绝了通道请求',
  [-23]: '未知的通道',
  [-24]: '通道窗口超限',
  [-25]: '通道数据包超限',
  [-26]: '通道已关闭',
  [-27]: '通道已结束',
  [-28]: 'SCP 协议错误',
  [-29]: '压缩数据出错',
  [-30]: '网络等待超时',
  [-31]: 'SFTP 协议错误',
  [-32]: '服务器拒绝了请求',
  [-33]: '不支持的方法',
  [-34]: '参数无效',
  [-36]: '公钥协议错误',
  [-39]: '调用方式错误',
  [-40]: '压缩失败',
  [-43]: '网络连接已中断（读取数据失败）',
  [-44]: '数据加密失败',
  [-45]: '网络连接已失效',
  [-46]: '已知主机文件出错',
  [-47]: '通道窗口已满',
  [-48]: '密钥文件认证失败',
  [-49]: '无法生成随机数',
  [-51]: '算法不受支持',
};

/** Operating-system error numbers (Linux). */
export const OS_ERROR_TEXT: Record<number, string> = {
  1: '操作不被允许',
  2: '文件或文件夹不存在',
  4: '操作被中断',
  5: '读写错误',
  9: '文件描述符无效',
  11: '资源暂时不可用',
  12: '内存不足',
  13: '没有权限',
  16: '设备或资源正忙',
  17: '文件已存在',
  18: '不能跨文件系统移动',
  20: '不是文件夹',
  21: '是一个文件夹',
  22: '参数无效',
  23: '打开的文件过多',
  24: '打开的文件过多',
  26: '文件正在使用',
  27: '文件过大',
  28: '磁盘空间不足',
  30: '只读文件系统',
  32: '连接已断开',
  36: '文件名过长',
  39: '文件夹不为空',
  40: '符号链接层数过多',
  97: '不支持此地址类型',
  98: '地址已被占用（端口已被其他程序使用）',
  99: '该地址不属于本机',
  100: '网络已断开',
  101: '网络不可达',
  103: '连接被中止',
  104: '连接被对方重置',
  107: '未连接',
  110: '连接超时',
  111: '连接被拒绝（对方端口未开放）',
  113: '无法到达主机',
  122: '超出磁盘配额',
  125: '操作已取消',
};

/** Texts that arrive without a code: the resolver's and the backend's own English words. */
const PLAIN_TEXT: Array<[RegExp, string]> = [
  [/^could not resolve to any addresses$/i, '主机名没有对应的地址'],
  [/^failed to lookup address information: Name or service not known$/i, '无法解析主机名'],
  [/^failed to lookup address information: Temporary failure in name resolution$/i, '暂时无法解析主机名（请检查网络或 DNS）'],
  [/^failed to lookup address information: No address associated with hostname$/i, '主机名没有对应的地址'],
  [/^failed to lookup address information: .*$/i, '无法解析主机名'],
];

/** The plain words for codes that mean the connection under a call has gone. */
const LOST_SSH_CODES = new Set([-7, -13, -43, -45]);
const LOST_SFTP_CODES = new Set([6, 7]);
const LOST_OS_CODES = new Set([32, 103, 104]);

const SSH_PART = /\[Session\((-?\d+)\)\] ?([^\n]*)/g;
const SFTP_PART = /\[SFTP\((\d+)\)\] ?([^\n]*)/g;
// The system's message runs back to the step before it (": ") or the start of the text.
const OS_PART = /(^|: |：)([^:：\n]*?) ?\(os error (\d+)\)/g;

/**
 * An error text with its SSH, SFTP and system causes in plain Chinese; the step's own words stay
 * ("打开远程文件失败：文件或文件夹不存在"). A cause without a known code is left as it is.
 */
export function plainError(text: string): string {
  let out = text
    .replace(SFTP_PART, (whole, code: string) => SFTP_STATUS_TEXT[Number(code)] ?? whole)
    .replace(SSH_PART, (whole, code: string) => SSH_ERROR_TEXT[Number(code)] ?? whole)
    .replace(OS_PART, (whole, lead: string, _message: string, code: string) => {
      const plain = OS_ERROR_TEXT[Number(code)];
      return plain === undefined ? whole : `${lead}${plain}`;
    });
  // After a step named in Chinese its ASCII colon becomes the full-width one of Chinese text.
  out = out.replace(/([\u4e00-\u9fff）]): /g, '$1：');
  const at = out.lastIndexOf('：') + 1;
  const cause = PLAIN_TEXT.find(([pattern]) => pattern.test(out.slice(at)));
  if (cause) out = out.slice(0, at) + cause[1];
  return out;
}

/** The text to show and the original behind it; `original` is empty when nothing was reworded. */
export function explainError(err: unknown): { text: string; original: string } {
  const raw = errorText(err);
  const text = plainError(raw);
  return { text, original: text === raw ? '' : raw };
}

/** Whether an error says the connection under the call has gone (not a refusal or a missing file). */
export function isConnectionLost(text: string): boolean {
  for (const m of text.matchAll(SSH_PART)) if (LOST_SSH_CODES.has(Number(m[1]))) return true;
  for (const m of text.matchAll(SFTP_PART)) if (LOST_SFTP_CODES.has(Number(m[1]))) return true;
  for (const m of text.matchAll(OS_PART)) if (LOST_OS_CODES.has(Number(m[3]))) return true;
  return false;
}

/**
 * What a terminal tab says when its connection ended: lost (reading failed, with the cause in plain
 * words) or closed by the server.
 */
export function connectionEndText(error: string | undefined): { title: string; cause: string } {
  if (error === undefined) return { title: '连接已关闭', cause: '' };
  const cause = error === '' ? '' : plainError(error);
  return { title: '连接已断开', cause };
}
