import { createElement, use, type ComponentType } from 'react';

// Views whose code loads when first shown, so the welcome page is drawn without waiting for the
// terminal emulator or the dialogs. Each is one chunk of the bundle; after start-up they are fetched
// in the background (preloadViews), so opening one later does not wait either.

const preloads: Array<() => Promise<unknown>> = [];

/** A component standing for `load`'s component; render it inside a Suspense boundary. */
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
  function LazyView(props: P) {
    return createElement(view ?? use(preload()), props);
  }
  return LazyView;
}

/** Loads the code of every lazy view. */
export function preloadViews(): Promise<void> {
  return Promise.all(preloads.map((p) => p())).then(() => undefined);
}
