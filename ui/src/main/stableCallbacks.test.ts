// Stable callbacks: one identity for the component's life, the latest render's functions called.
import { act, createElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { createRoot } from "../testing/roots";
import { useStableCallbacks } from "./stableCallbacks";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => document.body.replaceChildren());

describe("useStableCallbacks", () => {
  it("keeps one identity and calls the functions of the latest render", async () => {
    const seen: { add: (x: number) => number; name: () => string }[] = [];
    function Probe({ n }: { n: number }) {
      seen.push(useStableCallbacks({ add: (x: number) => x + n, name: () => `n=${n}` }));
      return null;
    }
    const root = createRoot(document.body.appendChild(document.createElement("div")));
    await act(async () => root.render(createElement(Probe, { n: 1 })));
    expect(seen[0].add(1)).toBe(2);
    await act(async () => root.render(createElement(Probe, { n: 10 })));
    expect(seen[1]).toBe(seen[0]);
    expect(seen[1].add).toBe(seen[0].add);
    expect(seen[0].add(1)).toBe(11);
    expect(seen[0].name()).toBe("n=10");
  });
});
