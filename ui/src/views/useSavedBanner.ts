import { useCallback, useEffect, useRef, useState } from 'react';

/** A flag that shows for `ms` after each call of `show`; a call while it shows starts the time again. */
export function useSavedBanner(ms: number): [boolean, () => void] {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = useCallback(() => {
    clearTimeout(timer.current);
    setShown(true);
    timer.current = setTimeout(() => setShown(false), ms);
  }, [ms]);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [shown, show];
}
