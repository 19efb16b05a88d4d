// The status bar's similarity control and the preview-refresh row of the progress stack.
import { act } from "react";
import type { Root } from "react-dom/client";
import { createRoot } from "../testing/roots";
import { afterEach, describe, expect, it } from "vitest";
import { idleViewWork } from "../app/mainState";
import { createStore } from "../app/store";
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

/** Types into a React-controlled input the way the browser does (an input event with its type). */
function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText" }));
  });
}

const bar: StatusBarProps = {
  total: 0, selected: 0, previewFailures: 0, status: createStore({ statusText: "" }), mediaMarks: {}, aspectMarks: {}, primaryLabel: "Strg",
  onMark: () => {}, onShowCurrent: () => {}, similarDistance: 26, onSimilarDistance: () => {},
};

describe("similarity control", () => {
  it("keeps typed digits as they are and hands on the rounded, clamped value on Enter, on leaving and on the arrow keys", () => {
    const changes: number[] = [];
    const el = render(<StatusBar {...bar} onSimilarDistance={(n) => changes.push(n)} />);
    const label = el.querySelector<HTMLLabelElement>(".status-center label")!;
    expect(label.textContent).toBe("Ähnlichkeit");
    expect(label.title).toBe("Hamming-Schwelle fuer Visual-Hash-Suche. Niedriger ist strenger, hoeher findet mehr Beifang.");
    const input = label.querySelector("input")!;
    expect([input.type, input.min, input.max, input.value]).toEqual(["number", "8", "48", "26"]);
    type(input, "3");
    expect([input.value, changes]).toEqual(["3", []]);
    type(input, "30.4");
    act(() => { input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); });
    type(input, "99");
    act(() => { input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })); });
    expect([input.value, changes]).toEqual(["48", [30, 48]]);
    act(() => { input.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })); });
    expect([input.value, changes]).toEqual(["47", [30, 48, 47]]);
  });

  it("a spin button step is handed on at once", () => {
    const changes: number[] = [];
    const el = render(<StatusBar {...bar} onSimilarDistance={(n) => changes.push(n)} />);
    const input = el.querySelector<HTMLInputElement>(".similarity-control input")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(input, "27");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(changes).toEqual([27]);
  });
});

describe("preview failure note", () => {
  it("names the count and opens the clean-up tab", () => {
    let opened = 0;
    const el = render(<StatusBar {...bar} previewFailures={2} onPreviewFailures={() => opened++} />);
    const note = el.querySelector<HTMLButtonElement>(".cleanup-warning")!;
    expect([note.tagName, note.textContent, note.getAttribute("title")]).toEqual([
      "BUTTON", "2 Vorschaufehler · Aufräumen", "Gespeicherte Vorschaufehler prüfen unter Voreinstellungen → Aufräumen",
    ]);
    act(() => note.click());
    expect(opened).toBe(1);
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
