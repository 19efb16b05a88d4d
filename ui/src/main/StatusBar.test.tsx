// The status bar's similarity control and the preview-refresh row of the progress stack.
import { act } from "react";
import type { Root } from "react-dom/client";
import { createRoot } from "../testing/roots";
import { afterEach, describe, expect, it } from "vitest";
import { idleViewWork } from "../app/mainState";
import { ProgressStack } from "./ProgressStack";
import { StatusBar, type StatusBarProps } from "./StatusBar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
function render(node: React.ReactNode) {
  const el = document.createElement("div");
  document.body.append(el);
  root = createRoot(el);
  act(() => root!.render(node));
  return el;
}

afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = "";
});

/** Types into a React-controlled input the way the browser does. */
function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("similarity control", () => {
  it("shows the stored threshold and hands on every change rounded and clamped", () => {
    const changes: number[] = [];
    const props: StatusBarProps = {
      total: 0, selected: 0, previewFailures: 0, statusText: "", mediaMarks: {}, aspectMarks: {}, primaryLabel: "Strg",
      onMark: () => {}, onShowCurrent: () => {}, similarDistance: 26, onSimilarDistance: (n) => changes.push(n),
    };
    const el = render(<StatusBar {...props} />);
    const label = el.querySelector<HTMLLabelElement>(".status-center label")!;
    expect(label.textContent).toBe("Ähnlichkeit");
    expect(label.title).toBe("Hamming-Schwelle fuer Visual-Hash-Suche. Niedriger ist strenger, hoeher findet mehr Beifang.");
    const input = label.querySelector("input")!;
    expect([input.type, input.min, input.max, input.value]).toEqual(["number", "8", "48", "26"]);
    for (const t of ["30.4", "", "99", "3"]) type(input, t);
    expect(changes).toEqual([30, 48, 8]);
  });
});

describe("preview refresh row", () => {
  it.each([
    [{ processed: 1234, total: 2000, failed: 0 }, "1.234 von 2.000"],
    [{ processed: 3, total: 5, failed: 2 }, "3 von 5 · 2 fehlgeschlagen"],
  ])("shows %j as %j with a working Stoppen", (progress, detail) => {
    const asked: string[] = [];
    const el = render(<ProgressStack panels={[]} onCancel={() => {}} work={{ ...idleViewWork, previewRefresh: progress }} onWorkAction={(a) => asked.push(a)} />);
    const panel = el.querySelector(".progress-panel")!;
    expect(panel.querySelector("strong")!.textContent).toBe("Vorschauen aktualisieren");
    expect(panel.querySelector(".progress-detail")!.textContent).toBe(detail);
    const bar = panel.querySelector("progress")!;
    expect([bar.value, bar.max]).toEqual([progress.processed, progress.total]);
    act(() => panel.querySelector("button")!.click());
    expect(asked).toEqual(["previewStop"]);
  });

  it("is absent while no refresh runs", () => {
    const el = render(<ProgressStack panels={[]} onCancel={() => {}} work={idleViewWork} />);
    expect(el.querySelector(".progress-panel")).toBeNull();
  });
});
