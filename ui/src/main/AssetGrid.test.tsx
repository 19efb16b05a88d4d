// The grid against a stand-in shell: thumbnails retried while the pass runs, audio and
// missing pictures after it; the job panels and the status text lifetime.
import { act } from "react";
import { createRoot } from "react-dom/client";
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
  it("asks again about every 1.2 s during the pass, then shows the note or the audio sign", async () => {
    shell();
    const el = document.createElement("div");
    document.body.append(el);
    const root = createRoot(el);
    await act(async () => root.render(<AssetGrid {...props({})} />));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(thumbCalls.filter((id) => id === 1)).toHaveLength(1);
    await act(async () => new Promise((r) => setTimeout(r, 1300)));
    expect(thumbCalls.filter((id) => id === 1)).toHaveLength(2);
    expect(thumbnailCache.get(1)).toBeUndefined();
    await act(async () => root.render(<AssetGrid {...props({ generating: false })} />));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    const cards = [...el.querySelectorAll(".asset-card")];
    expect(cards[0].querySelector(".thumbnail.placeholder")?.textContent).toBe("Keine Vorschau");
    expect(cards[1].querySelector(".audio-thumbnail span")?.textContent).toBe("♫");
    expect(cards.map((c) => c.querySelector(".asset-detail")?.textContent)).toEqual(["30 × 20 · 10 B", "MP3 · 3:07 · 10 B"]);
    const before = thumbCalls.length;
    await act(async () => new Promise((r) => setTimeout(r, 1300)));
    expect(thumbCalls.length).toBe(before);
  });
});

describe("job panels", () => {
  const idle = { running: true, cancelled: false, root: "/m", discovered: 0, processed: 0, imported: 0, skipped: 0, failed: 0, current_file: null, current_asset_id: null, message: "Import läuft" };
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
