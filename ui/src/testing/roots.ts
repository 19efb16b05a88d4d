// React roots of the component tests: each one is unmounted after its test (testing/setup.ts),
// so no late update runs once the page environment of the test file is gone.
import { act } from "react";
import { createRoot as createReactRoot, type Root } from "react-dom/client";

const mounted: Root[] = [];

export function createRoot(container: Element | DocumentFragment): Root {
  const root = createReactRoot(container);
  mounted.push(root);
  return root;
}

export async function unmountAll(): Promise<void> {
  const roots = mounted.splice(0);
  if (roots.length) await act(async () => roots.forEach((r) => r.unmount()));
}
