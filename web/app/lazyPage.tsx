import { lazy, Suspense, type ComponentType } from 'react';

/** A route page loaded in its own chunk the first time it is opened. */
export function lazyPage(load: () => Promise<{ default: ComponentType }>): () => React.JSX.Element {
  const Page = lazy(load);
  return function LazyRoutePage() {
    return (
      <Suspense fallback={null}>
        <Page />
      </Suspense>
    );
  };
}
