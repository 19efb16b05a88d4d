// The grid's context menus and hover info against a stand-in shell: which entries a card gets, what the
// entries send, the notices (or the command's own error text) and how the menu closes.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { thumbnailCache } from "../app/thumbnails";
import { AssetGrid, type AssetGridProps } from "./AssetGrid";
import { appLabel } from "./GridContextMenu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const assets = [
  { id: 1, filename: "a.jpg", path: "/m/a.jpg", extension: "jpg", width: 30, height: 20, file_size: 10 },
  { id: 2, filename: "b.jpg", path: "/m/b.jpg", extension: "jpg", width: 30, height: 20, file_size: 10, captured_at: 1_700_000_000 },
  { id: 3, filename: "t.jpg", path: "/m/t.jpg", extension: "jpg", width: 30, height: 20, file_size: 10, is_trashed: true },
];
let calls: { cmd: string; args: Record<string, unknown> }[] = [];

function shell() {
  calls = [];
  window.webkit = {
    messageHandlers: {
      lumarko: {
        postMessage: async (m) => {
          const { cmd, args } = m as { cmd: string; args: Record<string, unknown> };
          if (cmd === "list_assets") return JSON.stringify({ ok: true, reply: assets });
          if (cmd === "thumbnail_data") return JSON.stringify({ ok: true, reply: null });
          calls.push({ cmd, args });
          if (cmd === "reveal_asset_in_finder") return JSON.stringify({ ok: true, reply: null });
          return JSON.stringify({ ok: false, reply: `Befehl noch nicht verfügbar: ${cmd}` });
        },
      },
    },
  };
}

async function mount(over: Partial<AssetGridProps>) {
  shell();
  const notices: string[] = [];
  const focused: number[] = [];
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  const props: AssetGridProps = {
    count: 3, query: "", scope: {}, sort: "captured_desc", selection: [], focusedIndex: null, reloadCounter: 0, revealCounter: 0,
    generating: false, zoom: 1, display: "grid", listLabel: "filename", highlightedTypes: [], highlightedAspects: [], initialScrollTop: 0,
    onSelect: () => {}, onFocusIndex: (i) => focused.push(i), onOpen: () => {}, onScrollMemory: () => {},
    onNotice: (t) => notices.push(t), openWithApps: ["/usr/bin/gimp", "Krita.exe"], watchOutputs: (app) => app !== "Krita.exe",
    collectionId: 7, ...over,
  };
  await act(async () => root.render(<AssetGrid {...props} />));
  await act(async () => new Promise((r) => setTimeout(r, 30)));
  const card = (i: number) => el.querySelectorAll<HTMLElement>(".asset-card")[i];
  const rightClick = async (i: number) =>
    act(async () => void card(i).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 20, clientY: 30 })));
  const menu = () => document.querySelector(".grid-context-menu");
  const entries = () => [...(menu()?.querySelectorAll(":scope > div > button, :scope > div > .context-submenu > button") ?? [])].map((b) => b.textContent);
  const choose = async (label: string) => {
    const b = [...document.querySelectorAll<HTMLButtonElement>(".grid-context-menu button")].find((x) => x.textContent?.startsWith(label));
    await act(async () => b!.click());
    await act(async () => new Promise((r) => setTimeout(r, 10)));
  };
  return { el, notices, focused, card, rightClick, menu, entries, choose };
}

afterEach(() => {
  document.body.innerHTML = "";
  delete window.webkit;
  thumbnailCache.forgetAll();
});

describe("grid context menus", () => {
  it("a right click focuses the card; a command entry shows the command's error text unchanged", async () => {
    const g = await mount({});
    await g.rightClick(0);
    expect(g.focused).toEqual([0]);
    expect(g.entries()).toEqual(["Öffnen mit", "Kopieren Strg+C", "Im Dateimanager anzeigen"]);
    await g.choose("Kopieren");
    expect(calls).toEqual([{ cmd: "copy_asset_file", args: { id: 1 } }]);
    expect(g.notices).toEqual(["Befehl noch nicht verfügbar: copy_asset_file"]);
    expect(g.menu()).toBeNull();
    // The shield left behind swallows the first press and then goes.
    const shield = document.querySelector(".grid-context-click-shield")!;
    await act(async () => void shield.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(document.querySelector(".grid-context-click-shield")).toBeNull();
  });

  it("the trashed menu reveals the file with its notice", async () => {
    const g = await mount({});
    await g.rightClick(2);
    expect(g.entries()).toEqual(["Im Dateimanager zeigen"]);
    await g.choose("Im Dateimanager zeigen");
    expect(calls).toEqual([{ cmd: "reveal_asset_in_finder", args: { id: 3 } }]);
    expect(g.notices).toEqual(["Im Dateimanager gezeigt"]);
  });

  it("open with sends the selection the asset belongs to, or the asset alone", async () => {
    const g = await mount({ selection: [1, 2] });
    await g.rightClick(1);
    expect(g.entries()[0]).toBe("Öffnen mit (2 Dateien)");
    const sub = document.querySelector<HTMLElement>(".context-submenu")!;
    await act(async () => void sub.dispatchEvent(new PointerEvent("pointerover", { bubbles: true })));
    await act(async () => void sub.dispatchEvent(new PointerEvent("pointerenter", { bubbles: false })));
    const apps = [...document.querySelectorAll(".context-submenu-portal button")].map((b) => b.textContent);
    expect(apps).toEqual(["gimp", "Krita"]);
    await g.choose("Krita");
    expect(calls).toEqual([{ cmd: "open_assets_with", args: { ids: [1, 2], appName: "Krita.exe", collectionId: 7, watchOutputs: false } }]);
    expect(g.notices).toEqual(["Befehl noch nicht verfügbar: open_assets_with"]);
  });

  it.each([
    ["Escape", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
    ["press outside", () => document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }))],
    ["blur", () => window.dispatchEvent(new Event("blur"))],
    ["scroll", () => document.querySelector(".grid-viewport")!.dispatchEvent(new Event("scroll"))],
  ])("closes on %s", async (_, fire) => {
    const g = await mount({});
    await g.rightClick(0);
    expect(g.menu()).not.toBeNull();
    await act(async () => fire());
    expect(g.menu()).toBeNull();
    expect(calls).toEqual([]);
  });

  it.each([
    ["/usr/bin/gimp", "gimp"],
    ["C:\\Programme\\Krita.exe", "Krita"],
    ["/Applications/Vorschau.app", "Vorschau"],
    ["Affinity", "Affinity"],
  ])("program label of %s", (app, label) => expect(appLabel(app)).toBe(label));
});

describe("hover info", () => {
  const info = () => document.querySelector(".grid-hover-info");
  const enter = (card: HTMLElement, ctrlKey: boolean) => card.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, ctrlKey }));
  const key = (type: string, k: string) => window.dispatchEvent(new KeyboardEvent(type, { key: k }));

  it("shows folder and date while Ctrl is held over a card, and goes on the next key", async () => {
    const g = await mount({});
    await act(async () => void enter(g.card(1), true));
    expect(info()?.getAttribute("role")).toBe("tooltip");
    expect([...info()!.querySelectorAll("div")].map((d) => d.textContent?.split(/\d/)[0])).toEqual(["Ordner: m", "Aufnahme: "]);
    await act(async () => key("keyup", "Control"));
    expect(info()).toBeNull();
    await act(async () => key("keydown", "Control"));
    expect(info()).not.toBeNull();
    await act(async () => key("keydown", "a"));
    expect(info()).toBeNull();
  });

  it("says Geändert without a capture date and never shows in list mode", async () => {
    const g = await mount({});
    await act(async () => void enter(g.card(0), false));
    expect(info()).toBeNull();
    await act(async () => key("keydown", "Control"));
    expect(info()?.textContent).toMatch(/^Ordner: mGeändert: /);
    await act(async () => window.dispatchEvent(new Event("blur")));
    expect(info()).toBeNull();
    document.body.innerHTML = "";
    const l = await mount({ display: "list" });
    await act(async () => void enter(l.card(1), true));
    expect(info()).toBeNull();
  });
});
