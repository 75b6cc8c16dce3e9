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
