import { lazy, Suspense, type ComponentType } from 'react';

type PageModule = { default: ComponentType };

/** A route page loaded in its own chunk the first time it is opened, or earlier through `preload`. */
export interface LazyRoutePage {
  (): React.JSX.Element;
  /** Loads the page's chunk now; once it is in, the page's first render does not suspend. */
  preload(): Promise<PageModule>;
}

/**
 * A route page in its own chunk. React suspends a lazy component on its first
 * render even when its chunk is already in, since a promise only settles in a
 * later task; the page then comes in a retry render that every store update
 * (a balance landing, say) interrupts and starts over. A page whose chunk was
 * loaded through `preload` is handed to React at once instead, so that it
 * renders in the same pass as the route that shows it.
 */
export function lazyPage(load: () => Promise<PageModule>): LazyRoutePage {
  let loaded: PageModule | null = null;
  let loading: Promise<PageModule> | null = null;
  const preload = () => {
    loading ??= load().then(
      (m) => (loaded = m),
      (e: unknown) => {
        // A failed load may be tried again when the page is next opened.
        loading = null;
        throw e;
      },
    );
    return loading;
  };
  // React takes any thenable; one whose module is in resolves while React still waits on it.
  const Page = lazy(() => (loaded ? ({ then: (resolve: (m: PageModule) => void) => resolve(loaded!) } as Promise<PageModule>) : preload()));
  function LazyRoutePage() {
    return (
      <Suspense fallback={null}>
        <Page />
      </Suspense>
    );
  }
  LazyRoutePage.preload = preload;
  return LazyRoutePage;
}
