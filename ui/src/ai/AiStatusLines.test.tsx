// The viewer's status lines of effect runs and AI requests, read from the stores as the runs go on.
import { act } from "react";
import { createRoot } from "../testing/roots";
import { afterEach, describe, expect, it } from "vitest";
import { createMainStore, idleViewWork, statusLine } from "../app/mainState";
import { AiStatusLines } from "./AiDialogs";
import { createAiStore, keepTopazStatus, topazStatusEvent } from "./aiState";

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

describe("the Topaz job in the status line", () => {
  it("keeps the job's latest state while it runs, with no empty gap, and lets go when it ends", () => {
    const store = createMainStore();
    const ai = createAiStore();
    let now = 0;
    const timers: { at: number; fn: () => void; id: number }[] = [];
    let ids = 0;
    const fake = {
      setTimeout: (fn: () => void, ms: number) => (timers.push({ at: now + ms, fn, id: ++ids }), ids),
      clearTimeout: (id: number) => void timers.splice(timers.findIndex((t) => t.id === id) >>> 0, 1),
    } as unknown as Pick<typeof globalThis, "setTimeout" | "clearTimeout">;
    const show = statusLine(store, fake);
    // What the line reads once each timer has run and the store has settled.
    const seen: string[] = [];
    const advance = (ms: number) => {
      now += ms;
      for (let t = timers.find((x) => x.at <= now); t; t = timers.find((x) => x.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.fn();
        seen.push(store.get().statusText);
      }
    };
    const stop = keepTopazStatus(ai, store, show);

    ai.set({ topazRunning: true, topazAsset: "Berg.jpg", topazStatus: "" });
    show("Topaz erzeugt eine neue Variante im Hintergrund …");
    advance(4000);
    expect(store.get().statusText).toBe("Topaz skaliert „Berg.jpg“ auf 2× …");
    topazStatusEvent(ai, "Topaz-Auftrag p1: Processing (33 %, ETA 12)", show);
    advance(2000);
    show("Medium kopiert");
    advance(4000);
    expect(store.get().statusText).toBe("Topaz-Auftrag p1: Processing (33 %, ETA 12)");
    advance(9000);
    expect(store.get().statusText).toBe("Topaz-Auftrag p1: Processing (33 %, ETA 12)");
    topazStatusEvent(ai, "Topaz-Auftrag p1: Processing (67 %)", show);
    expect(seen).toHaveLength(3);
    expect(seen).not.toContain("");
    expect(store.get().statusText).toBe("Topaz-Auftrag p1: Processing (67 %)");

    show("Topaz fertig: Berg_topaz.jpg");
    ai.set({ topazRunning: false, topazAsset: null, topazStatus: "" });
    topazStatusEvent(ai, "Topaz-Auftrag p1: Completed", show);
    expect(store.get().statusText).toBe("Topaz fertig: Berg_topaz.jpg");
    advance(4000);
    expect(store.get().statusText).toBe("");
    stop();
  });
});
