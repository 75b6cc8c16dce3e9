/** A new saved session's id: a random version 4 UUID where the page offers one. */
export function newSessionId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `id-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/** The text of a rejection: an error's message, otherwise the value as text. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
