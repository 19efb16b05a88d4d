// The grid's context menus and hover info against a stand-in shell: which entries a card gets, what the
// entries send, the notices (or the command's own error text) and how the menu closes.
import { act } from "react";
import type { Root } from "react-dom/client";
import { createRoot } from "../testing/roots";
import { afterEach, describe, expect, it, vi } from "vitest";
import { thumbnailCache } from "../app/thumbnails";
import { AssetGrid, type AssetGridProps } from "./AssetGrid";
import { appLabel, type GridMenuActions } from "./GridContextMenu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const assets = [
  { id: 1, filename: "a.jpg", path: "/m/a.jpg", extension: "jpg", width: 30, height: 20, file_size: 10 },
  { id: 2, filename: "b.jpg", path: "/m/b.jpg", extension: "jpg", width: 30, height: 20, file_size: 10, captured_at: 1_700_000_000 },
  { id: 3, filename: "t.jpg", path: "/m/t.jpg", extension: "jpg", width: 30, height: 20, file_size: 10, is_trashed: true },
  { id: 4, filename: "v.mp4", path: "/m/v.mp4", extension: "mp4", width: 30, height: 20, file_size: 10 },
  { id: 5, filename: "s.mp3", path: "/m/s.mp3", extension: "mp3", file_size: 10 },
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
          if (cmd === "open_with_apps")
            return JSON.stringify({ ok: true, reply: [
              { id: "org.gnome.eog.desktop", name: "Bildbetrachter", is_default: true }, { id: "zeichner.desktop", name: "Zeichner", is_default: false },
            ] });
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
  roots.push(root);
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

// Grids of earlier tests must not react to this test's window events.
const roots: Root[] = [];

afterEach(() => {
  act(() => roots.splice(0).forEach((r) => r.unmount()));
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
    // The desktop's programs for the files' type come first, the preferences' own after them.
    const apps = () => [...document.querySelectorAll(".context-submenu-portal button")].map((b) => b.textContent);
    await vi.waitFor(() => expect(apps()).toEqual(["Bildbetrachter (Standard)", "Zeichner", "gimp", "Krita"]));
    expect(calls).toEqual([{ cmd: "open_with_apps", args: { ids: [1, 2] } }]);
    await g.choose("Krita");
    expect(calls[1]).toEqual({ cmd: "open_assets_with", args: { ids: [1, 2], appName: "Krita.exe", collectionId: 7, watchOutputs: false } });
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

describe("the menu's entries and the main view's handlers", () => {
  let got: unknown[][] = [];
  const record = (name: string) => (...args: unknown[]) => void got.push([name, ...args.map((x) => (x as { id?: number })?.id ?? x)]);
  function actions(over: Partial<GridMenuActions> = {}): GridMenuActions {
    got = [];
    return {
      showInFolder: record("showInFolder"), copyText: record("copyText"), rename: record("rename"), nameVariants: record("nameVariants"),
      findSimilar: record("findSimilar"), prepareEditorData: record("prepareEditorData"), removeFromCatalog: record("removeFromCatalog"),
      trash: record("trash"), restoreTrashed: record("restoreTrashed"),
      refreshPreviews: async (ids) => {
        got.push(["refreshPreviews", ids]);
        return ids.length;
      },
      ...over,
    };
  }
  const everything = (): Partial<GridMenuActions> => ({
    invertSelection: record("invert"), removeFromCollection: record("removeFromCollection"), transform: record("transform"),
    openEditor: record("editor"),
    aiRetouch: record("ai"),
    topaz: record("topaz"),
    effects: {
      presets: [
        { id: "a", name: "Warm", shortcut: "1", mediaType: "image" }, { id: "b", name: "Ohne Art" },
        { id: "c", name: "Hall", mediaType: "media" }, { id: "d", name: "Schärfen", mediaType: "video" },
      ],
      run: record("effect"), textureMaps: record("textures"),
    },
  });
  const common = ["Öffnen mit", "Kopieren Strg+C", "Im Dateimanager anzeigen", "Im Ordner zeigen"];
  const copies = ["Name kopieren", "Dateiname kopieren", "Pfad kopieren", "Alle Daten kopieren", "Umbenennen …", "Namensvarianten suchen"];
  const tail = ["Diese Datei aus Katalog entfernen Del", "Diese Datei in Papierkorb legen … Strg+⌫"];

  it.each([
    ["an image, nothing optional", 0, [], {}, [...common, "Vorschau aktualisieren", ...copies, "Ähnliche Bilder finden", ...tail]],
    ["an image with every destination", 0, [], everything(), [
      "Auswahl umkehren Strg+I", ...common, "Vorschau aktualisieren", ...copies, "Ähnliche Bilder finden", "Transformieren … Strg+Umschalt+A",
      "KI …", "Topaz 2× hochskalieren …", "Effekte", "Aus Sammlung entfernen Del", ...tail]],
    ["a video", 3, [], everything(), [
      "Auswahl umkehren Strg+I", ...common, "Vorschau aktualisieren", ...copies, "Video analysieren …", "Video bearbeiten … Strg+Umschalt+A",
      "Effekte", "Aus Sammlung entfernen Del", ...tail]],
    ["audio", 4, [], {}, [...common, ...copies, "Editor-Daten vorbereiten …", ...tail]],
    ["an image in a selection of two", 0, [1, 2], {}, [
      "Öffnen mit (2 Dateien)", ...common.slice(1), "Vorschau aktualisieren", ...copies, "Ähnliche Bilder finden",
      "Diese Datei aus Katalog entfernen Del", "2 ausgewählte Dateien aus Katalog entfernen …",
      "Diese Datei in Papierkorb legen … Strg+⌫", "2 ausgewählte Dateien in Papierkorb legen …"]],
    ["an unselected image beside a selection", 0, [2, 4], {}, [...common, "Vorschau aktualisieren", ...copies, "Ähnliche Bilder finden", ...tail]],
  ])("%s", async (_, card, selection, over, expected) => {
    const g = await mount({ count: 5, selection, menuActions: actions(over) });
    await g.rightClick(card);
    expect(g.entries()).toEqual(expected);
  });

  it("dims the catalogue key in a collection and marks the recycle bin entries as dangerous", async () => {
    const g = await mount({ count: 5, selection: [1, 2], menuActions: actions({ removeFromCollection: record("c"), collectionView: true }) });
    await g.rightClick(0);
    const button = (label: string) => [...document.querySelectorAll(".grid-context-menu button")].find((b) => b.textContent?.startsWith(label))!;
    expect(button("Diese Datei aus Katalog").querySelector("kbd")?.className).toBe("muted");
    expect(button("Aus Sammlung").querySelector("kbd")?.className).toBe("");
    expect(["Diese Datei in Papierkorb", "2 ausgewählte Dateien in Papierkorb"].map((l) => button(l).className)).toEqual(["danger-menu-item", "danger-menu-item"]);
  });

  it("the effects submenus list the presets of the asset's kind, the image one ends with the texture maps", async () => {
    const g = await mount({ count: 5, menuActions: actions(everything()) });
    const panel = async (card: number) => {
      await g.rightClick(card);
      const sub = [...document.querySelectorAll<HTMLElement>(".grid-context-menu .context-submenu")].find((x) => x.textContent?.startsWith("Effekte"))!;
      await act(async () => void sub.dispatchEvent(new PointerEvent("pointerover", { bubbles: true })));
      return [...document.querySelectorAll(".context-submenu-portal button")].map((b) => b.textContent);
    };
    expect(await panel(0)).toEqual(["Warm Strg+1", "Ohne Art", "Textur-Maps: N5 · N10 · N20 + Specular"]);
    await g.choose("Warm");
    expect(got).toEqual([["effect", "a", 1]]);
    expect(await panel(3)).toEqual(["Hall", "Schärfen"]);
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(await panel(4)).toEqual(["Hall"]);
  });

  it.each([
    ["Im Ordner zeigen", 0, [], ["showInFolder", 1]],
    ["Dateiname kopieren", 0, [], ["copyText", 1, "filename"]],
    ["Alle Daten kopieren", 0, [], ["copyText", 1, "data"]],
    ["Namensvarianten suchen", 0, [], ["nameVariants", 1]],
    ["Ähnliche Bilder finden", 1, [], ["findSimilar", 2]],
    ["Video analysieren", 3, [4, 1], ["prepareEditorData", [4, 1]]],
    ["Editor-Daten vorbereiten", 4, [1], ["prepareEditorData", [5]]],
    ["Diese Datei aus Katalog", 0, [1, 2], ["removeFromCatalog", [1]]],
    ["2 ausgewählte Dateien aus Katalog", 0, [1, 2], ["removeFromCatalog", [1, 2]]],
  ])("%s hands over its asset or ids", async (label, card, selection, call) => {
    const g = await mount({ count: 5, selection, menuActions: actions() });
    await g.rightClick(card);
    await g.choose(label);
    expect(got).toEqual([call]);
    expect(g.menu()).toBeNull();
    expect(document.querySelector(".grid-context-click-shield")).toBeNull();
  });

  it("dialogs open after the menu has gone", async () => {
    const g = await mount({ count: 5, selection: [1, 2], menuActions: actions() });
    await g.rightClick(1);
    await g.choose("2 ausgewählte Dateien in Papierkorb");
    expect(got).toEqual([["trash", [1, 2]]]);
    await g.rightClick(0);
    await g.choose("Umbenennen");
    expect(got[1]).toEqual(["rename", 1]);
  });

  it.each([
    ["one asset", [], async (ids: number[]) => ids.length, "Vorschau aktualisiert", [1]],
    ["the selection it belongs to", [1, 2], async (ids: number[]) => ids.length, "2 Vorschauen aktualisiert", [1, 2]],
    ["a failure replaces the notice", [], async () => Promise.reject("Vorschau-Aktualisierung gestoppt: 0 von 1 bearbeitet."),
      "Vorschau-Aktualisierung gestoppt: 0 von 1 bearbeitet.", [1]],
  ])("refreshing the preview of %s shows its notice and leaves the shield", async (_, selection, refresh, notice, ids) => {
    let asked: number[] = [];
    const g = await mount({ count: 5, selection, menuActions: actions({ refreshPreviews: (x) => ((asked = x), refresh(x)) }) });
    await g.rightClick(0);
    await g.choose("Vorschau aktualisieren");
    expect(asked).toEqual(ids);
    expect(g.notices).toEqual([notice]);
    expect(document.querySelector(".grid-context-click-shield")).not.toBeNull();
  });

  it("a trashed asset offers putting back and the reveal", async () => {
    const g = await mount({ count: 5, menuActions: actions() });
    await g.rightClick(2);
    expect(g.entries()).toEqual(["Zurücklegen", "Im Dateimanager zeigen"]);
    await g.choose("Zurücklegen");
    expect(got).toEqual([["restoreTrashed", 3]]);
  });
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
