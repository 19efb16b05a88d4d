// The viewer's status lines of effect runs and AI requests, read from the stores as the runs go on.
import { act } from "react";
import { createRoot } from "../testing/roots";
import { afterEach, describe, expect, it } from "vitest";
import { createMainStore, idleViewWork } from "../app/mainState";
import { AiStatusLines } from "./AiDialogs";
import { createAiStore } from "./aiState";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
});

describe("AI status lines", () => {
  it("follow the effect progress, its cancel request and the files still to come", async () => {
    const store = createMainStore();
    const ai = createAiStore();
    const effects = { working: true, cancelled: 0, cancelEffects: () => effects.cancelled++, cancelConversion: () => {} };
    const el = document.createElement("div");
    document.body.append(el);
    const root = createRoot(el);
    await act(async () => root.render(<AiStatusLines ai={ai} effects={effects} viewerOpen={true} store={store} />));
    const lines = () => [...el.querySelectorAll(".ai-job-status")].map((l) => [l.textContent, l.querySelector("button")?.disabled]);
    expect(lines()).toEqual([]);
    const work = { ...idleViewWork, effect: { name: "Klein", processed: 1, total: 3, filename: "a.jpg" }, queuedFiles: 2 };
    act(() => store.set({ work }));
    expect(lines()).toEqual([["Effekt „Klein“ · 1 von 3 · a.jpg" + "Abbrechen", false]]);
    el.querySelector("button")!.click();
    expect(effects.cancelled).toBe(1);
    act(() => ai.set({ aiAsset: "a.jpg" }));
    expect(lines()).toEqual([["KI erzeugt „a.jpg“ im Hintergrund … · 3 weitere folgen" + "Abbrechen", false]]);
    act(() => store.set({ work: { ...work, effectCancelRequested: true } }));
    expect(lines()).toEqual([["KI erzeugt „a.jpg“ im Hintergrund … · Abbruch angefordert; aktuelles Bild wird fertiggestellt" + "Abbruch angefordert", true]]);
  });
});
