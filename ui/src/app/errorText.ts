/** The text of a rejection: an error's message, otherwise the value as text. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
