import { useCallback, useRef, useState } from 'react';
import type { PromptAnswer, PromptRequest } from './secretPrompt';

type Pending = PromptRequest & { resolve: (answer: PromptAnswer) => void };

/** Prompts for secrets one at a time: a second connect that needs one waits until the first is answered. */
export function usePrompt() {
  const queue = useRef<Pending[]>([]);
  const [prompt, setPrompt] = useState<PromptRequest | null>(null);

  const ask = useCallback(
    (request: PromptRequest) =>
      new Promise<PromptAnswer>((resolve) => {
        queue.current.push({ ...request, resolve });
        if (queue.current.length === 1) setPrompt(request);
      }),
    [],
  );

  const answer = useCallback((value: PromptAnswer) => {
    const done = queue.current.shift();
    setPrompt(queue.current[0] ?? null);
    done?.resolve(value);
  }, []);

  return { prompt, ask, answer };
}
