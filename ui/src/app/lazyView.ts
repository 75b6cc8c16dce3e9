import { createElement, Suspense, use, useState, type ComponentType } from 'react';

// Views whose code loads when first shown, so the welcome page is drawn without waiting for the
// terminal emulator or the dialogs. Each is one chunk of the bundle; after start-up they are fetched
// in the background (preloadViews), so opening one later does not wait either.

const preloads: Array<() => Promise<unknown>> = [];

/**
 * A component standing for `load`'s component. Each one is its own Suspense boundary (showing
 * nothing while its code loads), so one view that is still loading never hides another.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let view: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const preload = () =>
    (loading ??= load().then(
      (v) => {
        view = v;
        return v;
      },
      (err: unknown) => {
        // The code is inside the program itself, so this is not expected; the view stays empty and
        // the next render tries again, and the rest of the window keeps working.
        console.error('[App] 界面模块加载失败：', err);
        loading = null;
        return () => null;
      },
    ));
  preloads.push(preload);
  function Loaded(props: P) {
    return createElement(view ?? use(preload()), props);
  }
  function LazyView(props: P) {
    return createElement(Suspense, { fallback: null }, createElement(Loaded, props));
  }
  return LazyView;
}

/** Loads the code of every lazy view. */
export function preloadViews(): Promise<void> {
  return Promise.all(preloads.map((p) => p())).then(() => undefined);
}

/**
 * Whether a view that is told `shown` has ever been shown: a dialog that does something when it
 * closes (hands the focus back) stays mounted from then on, yet its code need not load before.
 */
export function useShownOnce(shown: boolean): boolean {
  const [once, setOnce] = useState(shown);
  if (shown && !once) setOnce(true);
  return once || shown;
}
