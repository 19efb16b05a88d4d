// The grid against a stand-in shell: thumbnails retried while the pass runs, audio and
// missing pictures after it; the drag gesture, the editor-data badges; the job panels and the
// status text lifetime.
import { act } from "react";
import { createRoot } from "../testing/roots";
import { scriptedShell } from "../testing/scriptedShell";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createMainStore, statusLine } from "../app/mainState";
import { jobPanel } from "../app/progress";
import { thumbnailCache } from "../app/thumbnails";
import { AssetGrid, type AssetGridProps } from "./AssetGrid";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const assets = [
  { id: 1, filename: "a.jpg", path: "/m/a.jpg", extension: "jpg", width: 30, height: 20, file_size: 10 },
  { id: 2, filename: "s.mp3", path: "/m/s.mp3", extension: "mp3", audio_duration: "3:07", file_size: 10 },
];
let thumbCalls: number[] = [];

function shell() {
  thumbCalls = [];
  window.webkit = {
    messageHandlers: {
      lumarko: {
        postMessage: async (m) => {
          const { cmd, args } = m as { cmd: string; args: { id?: number } };
          if (cmd === "list_assets") return JSON.stringify({ ok: true, reply: assets });
          if (cmd === "thumbnail_data") {
            thumbCalls.push(args.id!);
            return JSON.stringify({ ok: true, reply: null });
          }
          return JSON.stringify({ ok: false, reply: `Befehl noch nicht verfügbar: ${cmd}` });
        },
      },
    },
  };
}

const props = (over: Partial<AssetGridProps>): AssetGridProps => ({
  count: 2, query: "", scope: {}, sort: "captured_desc", selection: [], focusedIndex: null, reloadCounter: 0, revealCounter: 0,
  generating: true, zoom: 1, display: "grid", listLabel: "filename", highlightedTypes: [], highlightedAspects: [], initialScrollTop: 0,
  onSelect: () => {}, onFocusIndex: () => {}, onOpen: () => {}, onScrollMemory: () => {}, ...over,
});

afterEach(() => {
  document.body.innerHTML = "";
  delete window.webkit;
  thumbnailCache.forgetAll();
  vi.useRealTimers();
});

describe("thumbnails in the grid", () => {
  it("asks again about every 1.2 s during the pass, then shows a waiting block, the failure note or the audio sign", async () => {
    shell();
    const el = document.createElement("div");
    document.body.append(el);
    const root = createRoot(el);
    await act(async () => root.render(<AssetGrid {...props({})} />));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(thumbCalls.filter((id) => id === 1)).toHaveLength(1);
    await act(async () => new Promise((r) => setTimeout(r, 1300)));
    // The retry's request goes out in the task after it.
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(thumbCalls.filter((id) => id === 1)).toHaveLength(2);
    expect(thumbnailCache.get(1)).toBeUndefined();
    // Waiting is no failure: a calm block, not the words of a broken file.
    expect(el.querySelector(".asset-card .thumbnail.placeholder")?.textContent).toBe("");
    await act(async () => root.render(<AssetGrid {...props({ generating: false })} />));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    const cards = [...el.querySelectorAll(".asset-card")];
    expect(cards[0].querySelector(".thumbnail.placeholder.preview-waiting")?.textContent).toBe("");
    await act(async () => root.render(<AssetGrid {...props({ generating: false, previewFailureTexts: { 1: "Datei beschädigt" } })} />));
    const failed = el.querySelector(".asset-card .thumbnail.placeholder.preview-failed");
    expect([failed?.textContent, failed?.getAttribute("title")]).toEqual(["Keine Vorschau", "Vorschaufehler: Datei beschädigt"]);
    expect(cards[1].querySelector(".audio-thumbnail span")?.textContent).toBe("♫");
    expect(cards.map((c) => c.querySelector(".asset-detail")?.textContent)).toEqual(["30 × 20 · 10 B", "MP3 · 3:07 · 10 B"]);
    const before = thumbCalls.length;
    await act(async () => new Promise((r) => setTimeout(r, 1300)));
    expect(thumbCalls.length).toBe(before);
  });
});

describe("opening a card", () => {
  it("a double click opens the card its first click landed on, though the grid moved under the pointer", async () => {
    shell();
    const el = document.createElement("div");
    document.body.append(el);
    const root = createRoot(el);
    const opened: number[] = [];
    await act(async () => root.render(<AssetGrid {...props({ onOpen: (a, i) => opened.push(a.id * 100 + i) })} />));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    const card = (i: number) => el.querySelector(`.asset-card[data-index="${i}"]`)!;
    const press = (i: number, type: string, detail: number) =>
      act(async () => void card(i).dispatchEvent(new MouseEvent(type, { bubbles: true, detail })));
    // Card 1 was under the first click; the second click and the double click met card 0.
    await press(1, "click", 1);
    await press(0, "click", 2);
    await press(0, "dblclick", 2);
    // A double click made on one card opens that card.
    await press(0, "click", 1);
    await press(0, "click", 2);
    await press(0, "dblclick", 2);
    expect(opened).toEqual([201, 100]);
  });
});

describe("job panels", () => {
  const idle = { running: true, cancelled: false, root: "/m", discovered: 0, processed: 0, imported: 0, skipped: 0, failed: 0, current_file: null, current_asset_id: null, unreadable_paths: [], message: "Import läuft" };
  it.each([
    [{ discovered: 1234 }, "1.234 Dateien bisher gefunden", null],
    [{}, "Der Ordner ist bereits in Source sichtbar.", null],
    [{ discovered: 10, processed: 3, current_file: "a.jpg" }, "3 von 10 · a.jpg", 3],
  ])("import %j", (patch, detail, value) => {
    const p = jobPanel("import", { ...idle, ...patch });
    expect([p.title, p.detail, p.value, p.button]).toEqual(["Import läuft", detail, value, "Abbrechen"]);
  });

  it("the thumbnail panel counts and stops", () => {
    expect(jobPanel("thumbnail", { ...idle, discovered: 0, processed: 0, current_file: "x.png" })).toMatchObject({ detail: "0 von 0 · x.png", max: 1, button: "Stoppen" });
  });
});

describe("status text", () => {
  it("disappears 4 s after it was last set", () => {
    vi.useFakeTimers();
    const store = createMainStore();
    const show = statusLine(store);
    show("Kopiert");
    vi.advanceTimersByTime(3000);
    show("Geöffnet");
    vi.advanceTimersByTime(3999);
    expect(store.get().statusText).toBe("Geöffnet");
    vi.advanceTimersByTime(1);
    expect(store.get().statusText).toBe("");
  });
});

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

/** A stand-in shell whose replies come from `handle`; a thrown text is a failed command. */
function shellWith(handle: Handler) {
  scriptedShell(async (cmd, args) => (await handle(cmd, args)) ?? null);
}

async function mountGrid(over: Partial<AssetGridProps>) {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  await act(async () => root.render(<AssetGrid {...props(over)} />));
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  return { el, root, card: (id: number) => el.querySelector<HTMLElement>(`.asset-card[data-asset-id="${id}"]`)! };
}

const pointer = (el: Element, type: string, x: number, y: number, button = 0, buttons = type === "pointerup" ? 0 : 1) =>
  act(() => void el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button, buttons, pointerId: 1 })));

describe("dragging cards", () => {
  it("starts after 7 px, reports every move and the drop, and swallows the click that follows", async () => {
    shellWith((cmd) => (cmd === "list_assets" ? assets : null));
    const log: string[] = [];
    const focus: number[] = [];
    const g = await mountGrid({
      selection: [1, 2],
      onDrag: (ids, x, y) => log.push(`drag ${ids} ${x},${y}`),
      onDrop: (ids, x, y) => log.push(`drop ${ids} ${x},${y}`),
      onDragCancel: () => log.push("cancel"),
      onFocusIndex: (i) => focus.push(i),
    });
    const card = g.card(1);
    pointer(card, "pointerdown", 10, 10);
    pointer(card, "pointermove", 14, 14);
    expect(log).toEqual([]);
    pointer(card, "pointermove", 15, 15);
    pointer(card, "pointermove", 40, 12);
    pointer(card, "pointerup", 41, 12);
    expect(log).toEqual(["drag 1,2 15,15", "drag 1,2 40,12", "drop 1,2 41,12"]);
    await act(async () => card.click());
    expect(focus).toEqual([]);
    await act(async () => card.click());
    expect(focus).toEqual([0]);
  });

  it("a press that never travels 7 px is a plain click; an unselected card drags alone; cancel and buttons", async () => {
    shellWith((cmd) => (cmd === "list_assets" ? assets : null));
    const log: string[] = [];
    const focus: number[] = [];
    const g = await mountGrid({
      selection: [1],
      onDrag: (ids) => log.push(`drag ${ids}`),
      onDrop: (ids) => log.push(`drop ${ids}`),
      onDragCancel: () => log.push("cancel"),
      onFocusIndex: (i) => focus.push(i),
    });
    pointer(g.card(2), "pointerdown", 10, 10);
    pointer(g.card(2), "pointermove", 16, 10);
    pointer(g.card(2), "pointerup", 16, 10);
    await act(async () => g.card(2).click());
    expect([log, focus]).toEqual([[], [1]]);
    pointer(g.card(2), "pointerdown", 10, 10);
    pointer(g.card(2), "pointermove", 30, 10);
    pointer(g.card(2), "pointercancel", 30, 10);
    expect(log).toEqual(["drag 2", "cancel"]);
    pointer(g.card(1).querySelector(".selection-toggle")!, "pointerdown", 10, 10);
    pointer(g.card(1), "pointermove", 60, 10);
    pointer(g.card(1), "pointerdown", 10, 10, 2);
    pointer(g.card(1), "pointermove", 60, 10);
    expect(log).toEqual(["drag 2", "cancel"]);
    // A move without a pressed button means the release was lost: the drag ends as cancelled.
    pointer(g.card(2), "pointerdown", 10, 10);
    pointer(g.card(2), "pointermove", 30, 10);
    pointer(g.card(2), "pointermove", 40, 10, 0, 0);
    pointer(g.card(2), "pointerup", 40, 10);
    expect(log).toEqual(["drag 2", "cancel", "drag 2", "cancel"]);
  });

  it("shows the reorder target on its card and an external drop on the scroll area", async () => {
    shellWith((cmd) => (cmd === "list_assets" ? assets : null));
    const g = await mountGrid({ reorderTarget: { assetId: 2, after: true }, externalDropActive: true });
    expect(g.card(2).className).toContain("reorder-target after");
    expect(g.card(1).className).not.toContain("reorder-target");
    expect(g.el.querySelector(".grid-viewport")?.classList.contains("external-drop-target")).toBe(true);
  });
});

describe("editor-data badges", () => {
  const videos = [
    { id: 5, filename: "v.mov", path: "/m/v.mov", extension: "mov", width: 1920, height: 1080, file_size: 10, audio_duration: "0:10" },
    { id: 6, filename: "w.mp4", path: "/m/w.mp4", extension: "mp4", file_size: 10 },
    { id: 7, filename: "p.jpg", path: "/m/p.jpg", extension: "jpg", file_size: 10 },
  ];
  const badgeOf = (g: Awaited<ReturnType<typeof mountGrid>>, id: number) => g.card(id).querySelector(".audio-analysis-badges");

  it("marks the videos the reply names, asks the loaded video ids every 5 s and clears the badges on a failure", async () => {
    const asked: unknown[] = [];
    let fail = false;
    shellWith((cmd, args) => {
      if (cmd === "list_assets") return videos;
      if (cmd === "editor_data_availability") {
        asked.push(args.assetIds);
        if (fail) throw "Befehl noch nicht verfügbar: editor_data_availability";
        return [5];
      }
      return null;
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const g = await mountGrid({ count: 3, generating: false });
    expect(asked).toEqual([[5, 6]]);
    const badge = badgeOf(g, 5)!;
    expect([badge.getAttribute("title"), badge.getAttribute("aria-label"), badge.innerHTML]).toEqual([
      "Editor-Analysedaten vollständig lokal verfügbar", "Editor-Analysedaten vollständig lokal verfügbar", '<span class="video analyzed"></span>',
    ]);
    expect(badgeOf(g, 6)).toBeNull();
    fail = true;
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(asked).toHaveLength(2);
    expect(badgeOf(g, 5)).toBeNull();
  });

  it("never has two requests open", async () => {
    let calls = 0;
    shellWith((cmd) => {
      if (cmd === "list_assets") return videos;
      if (cmd === "editor_data_availability") {
        calls++;
        return new Promise(() => {});
      }
      return null;
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await mountGrid({ count: 3, generating: false });
    await act(async () => vi.advanceTimersByTimeAsync(15000));
    expect(calls).toBe(1);
  });
});
