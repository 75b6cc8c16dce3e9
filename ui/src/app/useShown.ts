import { useEffect, useRef } from 'react';

/** True while the component is shown: results that arrive after it has closed are dropped. */
export function useShown() {
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}
